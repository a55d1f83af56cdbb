// A plain answer: its body through MiniMarkdown (React text only) and its
// sources as buttons that open through openExternalUrl.

import { MiniMarkdown } from "../app/MiniMarkdown";
import { splitAnswerSources } from "./answerSources";
import { openExternalUrl } from "./openExternalUrl";

/** `complete`: the stream's completion arrived (a stored or finished answer). */
export function AnswerContent({ content, complete = true }: { content: string; complete?: boolean }) {
  const { body, sources } = splitAnswerSources(content, complete);
  return (
    <div className="ai-answer">
      <MiniMarkdown content={body} headingMode="inline" />
      {sources.length ? (
        <details className="ai-answer-sources">
          <summary>来源({sources.length})</summary>
          <ol>
            {sources.map((source) => (
              <li key={source.url}>
                <button type="button" aria-label={`打开来源：${source.name}`} onClick={() => void openExternalUrl(source.url)}>
                  {source.name}
                </button>
              </li>
            ))}
          </ol>
        </details>
      ) : null}
    </div>
  );
}
