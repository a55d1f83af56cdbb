import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { invoke, shellInfo } from "./desktop/bridge";

// Placeholder page: proves the road from the embedded files to a command.
function currentView(): string {
  return new URLSearchParams(window.location.search).get("view") === "ticker" ? "ticker" : "main";
}

function App({ view }: { view: string }) {
  const [version, setVersion] = useState("");
  useEffect(() => {
    invoke<string>("plugin:app|version")
      .then((value) => {
        document.documentElement.dataset.version = String(value);
        setVersion(String(value));
      })
      .catch(() => {
        document.documentElement.dataset.version = shellInfo().version;
        setVersion(shellInfo().version);
      });
  }, []);
  return (
    <main data-testid="view">
      <h1>Tavelund</h1>
      <p data-testid="view-name">{view}</p>
      <p data-testid="version">{version}</p>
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
