// The ticker view's one-line frame, shown until the ticker page takes its place.

export function TickerFrame() {
  return (
    <div className="shell-ticker-frame" data-testid="ticker-frame">
      <span className="shell-frame-mono">Tavelund</span>
      <span className="shell-frame-label" data-testid="view-name">
        ticker
      </span>
    </div>
  );
}
