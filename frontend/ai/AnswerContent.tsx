// A plain answer: its body through MiniMarkdown (React text only) and its
// sources as buttons that open through openExternalUrl.

import { MiniMarkdown } from "../app/MiniMarkdown";
import { splitAnswerSources } from "./answerSources";
import { openExternalUrl } from "./openExternalUrl";

export function AnswerContent({ content }: { content: string }) {
  const { body, sources } = splitAnswerSources(content);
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
