export function QuoteShimmer({ className }: { className: string }) {
  return <span className={`${className} quote-shimmer`} aria-label="行情加载中" role="img" />;
}
