// The day's briefings in the chat timeline: one card with a tab per slot.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { Briefing } from "./aiApi";
import { submitsOnEnter } from "../shell/composition";
import { trackAiOncePerSession } from "./aiHost";
import { AI_DISCLAIMER, AI_MESSAGE_MAX_CHARS, localDay } from "./constants";
import { openExternalUrl } from "./openExternalUrl";
import { BRIEFING_SLOTS } from "./useBriefings";

export interface BriefingCardProps {
  briefings: readonly Briefing[];
  loading: boolean;
  signedIn: boolean;
  markRead(day: string, slot: string): void;
  onFollowUp(question: string, briefing: { day: string; slot: string }): void;
}

function roomy(): boolean {
  return window.innerWidth > 300 || window.innerHeight > 220;
}

export function BriefingCard({ briefings, loading, signedIn, markRead, onFollowUp }: BriefingCardProps) {
  const [picked, setPicked] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(roomy);
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const [question, setQuestion] = useState("");
  const input = useRef<HTMLInputElement>(null);

  const present = (slot: string) => briefings.find((b) => b.slot === slot);
  const fallbackSlot = ["close", "noon", "am"].find((slot) => present(slot)) ?? "am";
  const selected = picked !== null && present(picked) ? picked : fallbackSlot;
  const shown = present(selected) ?? briefings[briefings.length - 1];
  const visible = signedIn && !loading && briefings.length > 0 && shown !== undefined;

  useEffect(() => {
    if (!visible || !expanded) return;
    trackAiOncePerSession("briefing_view", `briefing_view:${shown.day}:${shown.slot}`, { briefing_type: shown.slot });
    for (const b of briefings) if (b.unread) markRead(b.day, b.slot);
  }, [visible, expanded, shown, briefings, markRead]);

  useEffect(() => {
    if (asking) input.current?.focus();
  }, [asking]);

  if (!visible) return null;
  const dayTitle = shown.day === localDay() ? "今日速览" : "昨日速览";
  const narrow = window.innerWidth <= 300;
  const selectedIndex = Math.max(0, BRIEFING_SLOTS.findIndex((s) => s.slot === selected));

  const submit = (event: KeyboardEvent<HTMLInputElement>) => {
    if (!submitsOnEnter(event)) return;
    event.preventDefault();
    const text = question.trim();
    if (!text) return;
    onFollowUp(text, { day: shown.day, slot: shown.slot });
    setQuestion("");
    setAsking(false);
    setExpanded(false);
  };

  if (!expanded) {
    return (
      <div className="briefing-card briefing-card-collapsed" onClick={() => setExpanded(true)}>
        <button type="button" className="briefing-summary" onClick={(e) => (e.stopPropagation(), setExpanded(true))}>
          {dayTitle} · {shown.title}
        </button>
        {shown.unread ? <span className="ai-unread-dot" aria-label="未读" /> : null}
      </div>
    );
  }

  return (
    <div className="briefing-card briefing-card-expanded">
      <button type="button" className="briefing-summary" onClick={() => setExpanded(false)}>
        {dayTitle}
      </button>
      <div className="briefing-tabs" role="tablist" aria-label="速览时段">
        <span className="briefing-tab-thumb" style={{ transform: `translateX(${selectedIndex * 100}%)` }} />
        {BRIEFING_SLOTS.map(({ slot, label }) => {
          const briefing = present(slot);
          const name = `${label} 时段${briefing?.unread ? "，未读" : ""}${briefing ? "" : "，尚未生成"}`;
          return (
            <button
              key={slot}
              type="button"
              role="tab"
              aria-selected={slot === selected}
              aria-label={name}
              disabled={!briefing}
              title={briefing ? undefined : `${label} 时段尚未生成`}
              onClick={() => {
                setPicked(slot);
                if (briefing?.unread) markRead(briefing.day, briefing.slot);
              }}
            >
              {narrow ? label.split(":")[0] : label}
              {briefing?.unread ? <span className="ai-unread-dot" /> : null}
            </button>
          );
        })}
      </div>
      <div className="briefing-body">
        <h4>{shown.title}</h4>
        {Array.isArray(shown.points) && shown.points.length ? (
          <ul>
            {shown.points.map((point, i) => (
              <li key={i}>{String(point)}</li>
            ))}
          </ul>
        ) : null}
        <p className="briefing-content">{shown.content}</p>
        <div className="briefing-tags">
          {(shown.points ?? []).slice(0, 2).map((point, i) => (
            <span key={i} className="briefing-tag">
              {Array.from(String(point)).slice(0, 8).join("")}
            </span>
          ))}
        </div>
        {Array.isArray(shown.sources) && shown.sources.length ? (
          <>
            <button type="button" className="briefing-sources-toggle" onClick={() => setSourcesOpen((open) => !open)}>
              信息来源 {shown.sources.length}
            </button>
            {sourcesOpen ? (
              <div className="briefing-sources">
                {shown.sources.map((source, i) => (
                  <button type="button" key={i} onClick={() => void openExternalUrl(String(source.url))}>
                    {String(source.name)}
                  </button>
                ))}
              </div>
            ) : null}
          </>
        ) : null}
        <button type="button" className="briefing-ask" onClick={() => setAsking(true)}>
          追问 ↳
        </button>
        {asking ? (
          <input
            ref={input}
            className="briefing-ask-input"
            maxLength={AI_MESSAGE_MAX_CHARS}
            placeholder="对这条速览有疑问?直接问"
            value={question}
            onChange={(e) => setQuestion(e.target.value)}
            onKeyDown={submit}
          />
        ) : null}
        <p className="ai-disclaimer">{AI_DISCLAIMER}</p>
      </div>
    </div>
  );
}
