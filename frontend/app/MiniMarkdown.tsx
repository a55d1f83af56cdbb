// A small markdown subset (headings, hyphen lists, paragraphs, bold runs)
// rendered as React elements. It also renders answers from online services,
// so nothing in the content ever becomes page markup: every piece of text is
// a text node.

import type { ReactNode } from "react";

export type HeadingMode = "semantic" | "inline";

export interface MiniMarkdownProps {
  content: string;
  className?: string;
  headingMode?: HeadingMode;
}

const HEADING = /^(#{1,6})\s+(\S.*)$/;
/** A bold run: "**" around text without asterisks. */
export const BOLD_RUN = /\*\*([^*]+)\*\*/g;

/** Bold runs "**text**" (text without asterisks) and plain text around them. */
export function inlineNodes(text: string): ReactNode[] {
  const nodes: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(BOLD_RUN)) {
    const start = match.index ?? 0;
    if (start > last) nodes.push(text.slice(last, start));
    nodes.push(<strong key={start}>{match[1]}</strong>);
    last = start + match[0].length;
  }
  if (last < text.length) nodes.push(text.slice(last));
  return nodes;
}

type Block =
  | { kind: "heading"; level: number; text: string }
  | { kind: "list"; items: string[] }
  | { kind: "paragraph"; text: string };

export function parseBlocks(content: string): Block[] {
  const blocks: Block[] = [];
  let list: string[] | null = null;
  const closeList = () => {
    if (list) blocks.push({ kind: "list", items: list });
    list = null;
  };
  for (const raw of content.split("\n")) {
    const line = raw.trim();
    const heading = HEADING.exec(line);
    if (heading) {
      closeList();
      blocks.push({ kind: "heading", level: heading[1].length, text: heading[2] });
    } else if (line.startsWith("- ")) {
      (list ??= []).push(line.slice(2).trim());
    } else if (line === "") {
      closeList();
    } else {
      closeList();
      blocks.push({ kind: "paragraph", text: line });
    }
  }
  closeList();
  return blocks;
}

function renderBlock(block: Block, key: number, mode: HeadingMode): ReactNode {
  switch (block.kind) {
    case "heading":
      if (mode === "inline") {
        return (
          <p key={key} className="mini-markdown-heading">
            <strong>{inlineNodes(block.text)}</strong>
          </p>
        );
      }
      return block.level === 1 ? <h2 key={key}>{inlineNodes(block.text)}</h2> : <h3 key={key}>{inlineNodes(block.text)}</h3>;
    case "list":
      return (
        <ul key={key}>
          {block.items.map((item, index) => (
            <li key={index}>{inlineNodes(item)}</li>
          ))}
        </ul>
      );
    case "paragraph":
      return <p key={key}>{inlineNodes(block.text)}</p>;
  }
}

export function MiniMarkdown({ content, className, headingMode = "semantic" }: MiniMarkdownProps) {
  return (
    <div className={className ? `mini-markdown ${className}` : "mini-markdown"}>
      {parseBlocks(content).map((block, index) => renderBlock(block, index, headingMode))}
    </div>
  );
}
