// An AI answer stream that never ends its event: 64 KiB chunks with no blank
// line, up to 64 MiB, pushed into the page's event-stream decoder. Prints the
// chunks taken before the decoder gave up (or all of them), the time, and the
// largest heap and resident size seen.
//   cd frontend && node ../bench/page/event_stream.mjs [--module ai/aiStream.ts] [--seconds 120]
// --module names another copy of the decoder's module (under frontend/), such
// as an earlier version, to compare in the same sitting.
import { performance } from "node:perf_hooks";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

// The page's own Vite, from the folder the script is run in.
const { createServer } = await import(pathToFileURL(path.resolve("node_modules/vite/dist/node/index.js")).href);

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const modulePath = option("--module", "ai/aiStream.ts");
const seconds = Number(option("--seconds", "120"));
const chunkSize = 64 * 1024;
const total = 64 * 1024 * 1024;

const server = await createServer({ configFile: false, root: process.cwd(), logLevel: "error", server: { middlewareMode: true }, appType: "custom" });
try {
  const { EventStreamDecoder } = await server.ssrLoadModule("/" + modulePath);
  const chunk = "data: " + "x".repeat(chunkSize - 6);
  const decoder = new EventStreamDecoder();
  let heap = 0;
  let rss = 0;
  let pushed = 0;
  let outcome = "every chunk taken";
  const started = performance.now();
  for (; pushed * chunkSize < total; ) {
    if (performance.now() - started > seconds * 1000) {
      outcome = `stopped after ${seconds} s`;
      break;
    }
    try {
      decoder.push(chunk);
    } catch (error) {
      outcome = `failed: ${error.message}`;
      break;
    }
    pushed += 1;
    const memory = process.memoryUsage();
    heap = Math.max(heap, memory.heapUsed);
    rss = Math.max(rss, memory.rss);
  }
  const elapsed = performance.now() - started;
  const mib = (n) => (n / 1024 / 1024).toFixed(1);
  console.log(`module ${modulePath}: ${outcome}`);
  console.log(`  chunks pushed ${pushed} (${mib(pushed * chunkSize)} MiB of ${mib(total)}), ${elapsed.toFixed(0)} ms, ` +
              `${pushed ? (elapsed / pushed).toFixed(2) : "-"} ms a chunk`);
  console.log(`  peak heap ${mib(heap)} MiB, peak RSS ${mib(rss)} MiB; load average ${os.loadavg()[0].toFixed(1)}`);
} finally {
  await server.close();
}
