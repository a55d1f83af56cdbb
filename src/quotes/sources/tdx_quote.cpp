/*
 * Fetches quotes over a blocking TDX connection without letting callers wait past their deadline.
 * The deadline version takes the single permit, posts the blocking exchange to a one-thread pool
 * and waits on a future; the task gives the permit back when it finishes. A caller may therefore
 * leave early while the exchange goes on, and later callers wait for the permit until it ends.
 */
#include "quotes/sources/tdx_quote.hpp"

#include <future>
#include <memory>
#include <semaphore>
#include <unordered_map>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "quotes/stock_quote.hpp"
#include "tdx_client/quotes.hpp"

namespace quotes {
namespace {

// A semaphore rather than a mutex, because the permit is taken on the caller's thread and released
// on the pool thread.
std::binary_semaphore& tdx_permit() {
  static std::binary_semaphore permit{1};
  return permit;
}

// Never destroyed: a stalled exchange must not hold up process exit.
asio::thread_pool& tdx_pool() {
  static auto* pool = new asio::thread_pool(1);
  return *pool;
}

}  // namespace

QuoteList fetch_tdx_quotes_blocking(const std::vector<market::QuoteCode>& requested, const std::string& address,
                                    std::chrono::milliseconds socket_timeout) {
  tdx_client::TdxClient client(address, socket_timeout);
  if (auto st = client.connect(); !st) return QuoteList::fail("TDX连接失败: " + st.error());

  // The later of two requests with the same code text owns it.
  std::unordered_map<std::string, const market::QuoteCode*> by_code;
  std::vector<tdx_client::SecurityCode> codes;
  codes.reserve(requested.size());
  for (const auto& c : requested) {
    // Beijing has no market number in this protocol; the chain's next source serves it.
    if (c.exchange != market::Exchange::Sh && c.exchange != market::Exchange::Sz) continue;
    by_code[c.code] = &c;
    codes.push_back({c.exchange == market::Exchange::Sh ? tdx_client::kMarketShanghai : tdx_client::kMarketShenzhen,
                     c.code});
  }
  auto records = client.get_quotes(codes);
  if (!records) return QuoteList::fail("TDX行情失败: " + records.error());

  std::vector<StockQuote> quotes;
  for (const auto& r : records.value()) {
    // Records are matched by code text alone; the exchange written to the quote comes from the
    // request found, not from the record.
    const auto it = by_code.find(r.code);
    if (it == by_code.end()) continue;
    StockQuote q;
    q.market = std::string(to_string(it->second->exchange));
    q.code = it->second->code;
    q.name = r.name;
    q.price = r.price;
    q.prev_close = r.last_close;
    q.open = r.open;
    q.high = r.high;
    q.low = r.low;
    q.volume = r.volume;
    q.amount = r.amount;
    q.change_percent = computed_change_percent(r.price, r.last_close);
    q.change_amount = computed_change_amount(r.price, r.last_close);
    q.source = "tdx-native";
    quotes.push_back(std::move(q));
  }
  return QuoteList::ok(std::move(quotes));
}

std::optional<QuoteList> fetch_tdx_quotes(const std::vector<market::QuoteCode>& requested, const std::string& address,
                                          std::chrono::steady_clock::time_point deadline) {
  // Both waits share one deadline: if it is 3 seconds away and the permit takes 2, only 1 second
  // is left for the result.
  if (!tdx_permit().try_acquire_until(deadline)) return std::nullopt;

  // The permit moves into the blocking task and is released when it ends,
  // whether or not anyone still waits for its result.
  auto promise = std::make_shared<std::promise<QuoteList>>();
  auto future = promise->get_future();
  try {
    // Everything is captured by value, since the caller and its arguments may be gone while the
    // task still runs. The shared promise keeps the result slot alive for the same reason.
    asio::post(tdx_pool(), [promise, requested, address] {
      try {
        promise->set_value(fetch_tdx_quotes_blocking(requested, address));
      } catch (const std::exception& e) {
        promise->set_value(QuoteList::fail(std::string("TDX任务失败: ") + e.what()));
      } catch (...) {
        promise->set_value(QuoteList::fail("TDX任务失败: unknown error"));
      }
      tdx_permit().release();
    });
  } catch (const std::exception& e) {
    // Posting failed, so no task will give the permit back.
    tdx_permit().release();
    return QuoteList::fail(std::string("TDX任务失败: ") + e.what());
  }
  // Unlike a future from std::async, one from a promise does not block when destroyed, so
  // returning here really leaves the task behind. Its late result is discarded.
  if (future.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace quotes
