import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { invoke, shellInfo } from "./desktop/bridge";

// Placeholder page: proves the road from the embedded files to a command.
function currentView(): string {
  return new URLSearchParams(window.location.search).get("view") === "ticker" ? "ticker" : "main";
}

function App({ view }: { view: string }) {
  return (
    <main data-testid="view">
      <h1>Tavelund</h1>
      <p>{view}</p>
    </main>
  );
}

const view = currentView();
document.documentElement.dataset.view = view;
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App view={view} />
  </StrictMode>,
);
invoke("plugin:app|version")
  .then((version) => {
    document.documentElement.dataset.version = String(version);
  })
  .catch(() => {
    document.documentElement.dataset.version = shellInfo().version;
  });
