// The embedded file store and the serving rules of the private scheme.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>

#include "app_config/assets.hpp"
#include "app_config/context.hpp"

namespace {

using app_config::EmbeddedAssets;

// Packs small texts with Brotli, puts them in an EmbeddedAssets store, and checks what comes back
// by key and through serve_asset for a request address. The store holds pointers, so the Store
// helper keeps the packed bytes alive beside it for as long as a test reads from it. Entries given
// as raw bytes skip the compression, which lets a test plant a stream that does not decode. The
// last test reads the store that the build embeds instead, and needs the page's build output in
// it.
std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Owns the compressed bytes that a store points into.
struct Store {
  // Must not change once the constructor is done: assets points at these strings' bytes, and a
  // copied Store would still point into the original's map.
  std::map<std::string, std::string> packed;
  EmbeddedAssets assets;

  explicit Store(std::map<std::string, std::string> files, std::map<std::string, std::string> raw = {}) {
    for (auto& [key, text] : files) packed[key] = compress(text);
    // Written after the compressed files, so a raw entry with the same key replaces the text's
    // stream.
    for (auto& [key, bytes] : raw) packed[key] = bytes;
    std::map<std::string, EmbeddedAssets::Stored, std::less<>> stored;
    for (auto& [key, bytes] : packed) {
      // Pointers are taken only when packed is complete, since assigning to a string again could
      // move its bytes.
      stored.emplace(key, EmbeddedAssets::Stored{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    }
    assets = EmbeddedAssets(std::move(stored));
  }
};

// Builds the same text on every run: it starts "0", a line break, "7919,5831,". The largest
// product, 39999 * 7919 = 316752081, still fits a 32-bit int.
std::string big_text() {
  std::string text;
  for (int i = 0; i < 40000; ++i) text += std::to_string(i * 7919 % 10007) + (i % 13 ? "," : "\n");
  return text;
}

TEST(EmbeddedAssets, GetDecompressesWholeFilesAndRefusesDamagedStreams) {
  const std::string big = big_text();
  // More than ten blocks of 4096 bytes, so a decoder that works through a small buffer has to fill
  // it many times.
  ASSERT_GT(big.size(), 4096u * 10);
  std::string damaged = compress(big);
  // A nonzero mask is sure to change the byte, whatever its value was.
  damaged[damaged.size() / 2] ^= 0x5a;
  // The raw entries are a stream changed in the middle, one cut after 100 bytes, a whole one with
  // bytes after its end, and no bytes at all. The last differs from /empty.txt, whose stream is
  // valid and decodes to an empty text.
  Store store({{"/big.txt", big}, {"/empty.txt", ""}},
              {{"/damaged.txt", damaged}, {"/short.txt", compress(big).substr(0, 100)},
               {"/trailing.txt", compress("x") + "garbage"}, {"/nothing.txt", ""}});
  EXPECT_EQ(store.assets.get("/big.txt"), big);
  EXPECT_EQ(store.assets.get("/empty.txt"), "");
  // Keys match exactly: "big.txt" without its leading slash is as absent as a file that was never
  // stored.
  for (const char* key : {"/damaged.txt", "/short.txt", "/trailing.txt", "/nothing.txt", "/absent.txt", "big.txt"}) {
    EXPECT_EQ(store.assets.get(key), std::nullopt) << key;
  }
}

TEST(EmbeddedAssets, RequestsResolveByTheSchemeRules) {
  Store store({{"/index.html", "<!doctype html>INDEX"},
               {"/assets/index-Bhat8ELi.js", "export {}"},
               {"/assets/a b.css", "body{}"},
               {"/about.html", "ABOUT"},
               {"/docs/index.html", "DOCS"},
               {"/assets/JetBrainsMono-Medium-pYQm08-g.ttf", "FONT"},
               {"/\xE4\xB8\xAD.txt", "CJK"}},
              {{"/broken.js", "not brotli at all"}});
  struct Case {
    const char* uri;
    const char* body;
    const char* type;
  };
  // The query and fragment are dropped, escapes are decoded and a slash at the end is ignored.
  // /about then finds /about.html, and /docs/ finds /docs/index.html. A path with no file, one
  // that is not UTF-8 and one whose stored stream does not decode get the index with status 200,
  // so the type follows the file served: the missing .js rows expect text/html.
  const Case cases[] = {
      {"tavelund://localhost/index.html", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost/index.html?view=ticker", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost/index.html#/settings?x=1", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost/", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost/?view=ticker", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost/assets/index-Bhat8ELi.js", "export {}", "text/javascript"},
      {"tavelund://localhost/assets/index-Bhat8ELi.js/", "export {}", "text/javascript"},
      {"tavelund://localhost/assets/JetBrainsMono-Medium-pYQm08-g.ttf", "FONT", "font/ttf"},
      {"tavelund://localhost/assets/a%20b.css", "body{}", "text/css"},
      {"tavelund://localhost/%61ssets/index-Bhat8ELi.js", "export {}", "text/javascript"},
      {"tavelund://localhost/%E4%B8%AD.txt", "CJK", "text/plain"},
      {"tavelund://localhost/about", "ABOUT", "text/html"},
      {"tavelund://localhost/docs", "DOCS", "text/html"},
      {"tavelund://localhost/docs/", "DOCS", "text/html"},
      {"tavelund://localhost/missing.js", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost/../../etc/passwd", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost/%FF%FE", "<!doctype html>INDEX", "text/html"},
      {"tavelund://localhost/broken.js", "<!doctype html>INDEX", "text/html"},
  };
  for (const auto& c : cases) {
    const auto answer = app_config::serve_asset(store.assets, c.uri);
    EXPECT_EQ(answer.status, 200) << c.uri;
    EXPECT_EQ(answer.body, c.body) << c.uri;
    EXPECT_EQ(answer.content_type, c.type) << c.uri;
    // Compares the whole list, so one header more fails as surely as one missing.
    EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Access-Control-Allow-Origin", "tavelund://localhost"}}))
        << c.uri << ": the origin header and no Content-Security-Policy";
  }
}

TEST(EmbeddedAssets, InvalidPercentEscapesDecodeToReplacementCharacters) {
  // The byte FF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is split
  // before "b" because \xBDb would be read as a single, longer hex escape.
  EXPECT_EQ(app_config::request_path("tavelund://localhost/a%FFb"), "/a\xEF\xBF\xBD" "b");
  // An escape cut short is not decoded but kept as written.
  EXPECT_EQ(app_config::request_path("tavelund://localhost/a%2"), "/a%2");
  EXPECT_EQ(app_config::request_path("tavelund://localhost/%2Findex.html"), "//index.html");  // one slash removed, as the rules say
}

TEST(EmbeddedAssets, WithoutAnIndexAMissingFileIsAnError500) {
  Store store(std::map<std::string, std::string>{{"/assets/app.js", "x"}});
  const auto answer = app_config::serve_asset(store.assets, "tavelund://localhost/nothing");
  // The index is the fallback for a path that finds nothing, so only a store without one gets this
  // far; the file it does hold is still served below.
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  EXPECT_FALSE(answer.body.empty());
  EXPECT_EQ(app_config::serve_asset(store.assets, "tavelund://localhost/assets/app.js").status, 200);
}

TEST(EmbeddedAssets, TheBuiltPageIsEmbeddedWithEveryFileItNames) {
  const EmbeddedAssets assets = app_config::embedded_assets();
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index) << "the page's build output holds no index.html";
  EXPECT_NE(index->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(index->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(index->find("<title>Tavelund</title>"), std::string::npos);
  // The page carries the placeholder of its nonce, which the scheme server replaces on every load.
  EXPECT_NE(index->find(std::string("<meta property=\"csp-nonce\" nonce=\"") + app_config::kPageNoncePlaceholder + "\""),
            std::string::npos)
      << *index;
  // Every address the page names is relative and stored.
  const std::regex reference(R"re((?:src|href)="([^"]+)")re");
  int names = 0;
  for (std::sregex_iterator it(index->begin(), index->end(), reference), end; it != end; ++it) {
    const std::string address = (*it)[1];
    // The check comes before substr(1), which drops just the dot: "./assets/app.js" becomes the
    // key "/assets/app.js".
    ASSERT_EQ(address.rfind("./", 0), 0u) << address << " is not relative";
    EXPECT_TRUE(assets.contains(address.substr(1))) << address;
    ++names;
  }
  // Without this, a pattern that matched nothing would let the loop above pass unnoticed.
  EXPECT_GE(names, 1);
  // Covers the files the page does not name itself, such as those loaded by its scripts or styles.
  for (const auto& [key, stored] : assets.files()) {
    EXPECT_TRUE(assets.get(key)) << key << " does not decode";
  }
}

}  // namespace
