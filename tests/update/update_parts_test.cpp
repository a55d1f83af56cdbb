// The updater's pieces: signatures in minisign's format, the manifest and
// the version order, the archive rules, and the atomic replacement.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/update/archive.hpp"
#include "framework/update/install.hpp"
#include "framework/update/installed.hpp"
#include "framework/update/manifest.hpp"
#include "framework/update/minisign.hpp"
#include "update/signer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace framework::update;
using update_testing::Entry;

TEST(Minisign, BothFormsVerifyAndEveryTamperingIsRefused) {
  const auto keys = update_testing::generate_key_pair();
  const auto other = update_testing::generate_key_pair();
  const std::string data = "the archive bytes\x00\x01\xff";
  const std::string pub = update_testing::public_key_base64(keys);

  // The key as the configuration holds it, as its two lines, or as the key line alone.
  for (const std::string& key : {pub, keys.public_key_text, keys.public_key_text.substr(keys.public_key_text.find('\n') + 1)}) {
    EXPECT_TRUE(verify_signature(data, update_testing::sign(data, keys), key)) << key;
  }
  EXPECT_TRUE(verify_signature(data, update_testing::sign(data, keys, "timestamp:1", /*prehashed=*/false), pub));
  EXPECT_TRUE(verify_signature(data, base64_encode(update_testing::sign(data, keys)), pub)) << "base64 of the file";

  std::string flipped = data;
  // One changed bit leaves the key id matching, so the refusal has to come from the signature
  // check.
  flipped[3] ^= 1;
  EXPECT_NE(verify_signature(flipped, update_testing::sign(data, keys), pub).error().find("invalid signature"), std::string::npos);
  // Here the data is intact but the signature carries the other key's id, and the error must say
  // so.
  EXPECT_NE(verify_signature(data, update_testing::sign(data, other), pub).error().find("key id"), std::string::npos);

  // Another key that claims our key id still fails on the signature itself.
  auto impostor = other;
  // With the id copied, the signature gets past the id comparison although the secret key is a
  // different one.
  impostor.key_id = keys.key_id;
  EXPECT_NE(verify_signature(data, update_testing::sign(data, impostor), pub).error().find("invalid signature"),
            std::string::npos);

  // The trusted comment is covered by the global signature.
  std::string signature = update_testing::sign(data, keys, "timestamp:1 file:a.tar.gz");
  // Swaps 8 characters for 8 others inside the comment. The signature over the data stays valid,
  // so only the global one can catch this.
  signature.replace(signature.find("a.tar.gz"), 8, "b.tar.gz");
  EXPECT_NE(verify_signature(data, signature, pub).error().find("trusted comment"), std::string::npos);

  // A legacy signature relabelled as prehashed (and back) does not verify.
  std::string legacy = update_testing::sign(data, keys, "t", false);
  // The second line holds the base64 blob with tag, key id and signature; it lies between the
  // first and second line breaks.
  const auto lines_start = legacy.find('\n') + 1;
  auto raw = *base64_decode(legacy.substr(lines_start, legacy.find('\n', lines_start) - lines_start));
  // Turns the tag "Ed" into "ED". The verifier then checks the signature against the digest, while
  // it was made over the raw data.
  raw[1] = 'D';
  legacy.replace(lines_start, legacy.find('\n', lines_start) - lines_start, base64_encode(raw));
  EXPECT_FALSE(verify_signature(data, legacy, pub));

  for (const std::string malformed : {"", "untrusted comment: x\nAAAA\n", "not base64 at all!", "dW50cnVzdGVkIGNvbW1lbnQ6"}) {
    EXPECT_NE(verify_signature(data, malformed, pub).error().find("signature"), std::string::npos) << malformed;
  }
  // The reverse of the loop above: the signature is good and the key is not, so the error must
  // name the key.
  EXPECT_NE(verify_signature(data, update_testing::sign(data, keys), "bm9wZQ==").error().find("pubkey"), std::string::npos);
}

TEST(UpdateVersions, OrderAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // "1.10.0" beats "1.9.9" because parts compare as numbers, and "beta.2" precedes "beta.10" for
  // the same reason. A pre-release ranks below its release, a numeric identifier below a word, and
  // a leading "v" or a build suffix changes nothing.
  for (const Case c : {Case{"1.8.7", "1.8.6", 1}, Case{"1.8.6", "1.8.6", 0}, Case{"v1.8.6", "1.8.6", 0},
                       Case{"1.10.0", "1.9.9", 1}, Case{"2.0.0", "1.99.99", 1}, Case{"1.8.5", "1.8.6", -1},
                       Case{"1.9.0-beta.1", "1.9.0", -1}, Case{"1.9.0-beta.2", "1.9.0-beta.10", -1},
                       Case{"1.9.0-1", "1.9.0-alpha", -1}, Case{"1.9.0+build.5", "1.9.0", 0}}) {
    const auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = compare_versions(*a, *b);
    // Reduces the result to its sign, so compare_versions may return any magnitude: 5 gives 1 - 0
    // = 1 and -5 gives 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  // Covers too few and too many parts, a leading zero, a letter in place of a number, and empty
  // pre-release identifiers.
  for (const char* bad : {"", "1.8", "1.8.6.1", "01.8.6", "1.x.6", "1.8.6-", "1.8.6-a..b"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(UpdateManifest, ReadsOurPlatformAndRefusesWhatIsMissingOrInsecure) {
  const auto m = parse_manifest(R"({"version":"v1.9.0","notes":"修复","pub_date":"2026-01-02T03:04:05Z",
    "platforms":{"linux-x86_64":{"url":"https://u.test/t-1.9.0.tar.gz","signature":"c2ln"},
                 "darwin-aarch64":{"url":"https://u.test/x","signature":"y"}}})");
  // The leading "v" is dropped, while the signature below is handed on exactly as written, still
  // encoded.
  EXPECT_EQ(m.version, "1.9.0");
  EXPECT_EQ(m.notes, "修复");
  EXPECT_EQ(m.pub_date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(m.url, "https://u.test/t-1.9.0.tar.gz");
  EXPECT_EQ(m.signature, "c2ln");

  struct Case {
    const char* text;
    const char* says;
  };
  // The fourth text has both a bad version and no platform entry, and must complain of the
  // version, so the version is checked first.
  for (const Case c : {Case{"[]", "not a JSON object"}, Case{"{", "not a JSON object"},
                       Case{R"({"platforms":{}})", "version"}, Case{R"({"version":"soon","platforms":{}})", "semantic"},
                       Case{R"({"version":"1.9.0","platforms":{"darwin-aarch64":{}}})", "linux-x86_64"},
                       Case{R"({"version":"1.9.0","platforms":{"linux-x86_64":{"url":"https://u.test/a"}}})", "signature"},
                       Case{R"({"version":"1.9.0","platforms":{"linux-x86_64":{"url":"http://u.test/a","signature":"s"}}})",
                            "https"}}) {
    try {
      parse_manifest(c.text);
      // Reached only when the bad manifest was accepted. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << c.text << ": " << error.what();
    }
  }
}

// Turns the outcome into text: "" means the archive was accepted, anything else is the refusal.
// The default limit is 1 MiB.
std::string unpack_error(const std::string& archive, std::size_t max = 1 << 20) {
  try {
    unpack_executable(archive, max);
    return "";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

TEST(UpdateArchive, TakesTheOneExecutableAndRefusesEverythingElse) {
  const auto one = unpack_executable(update_testing::tar_gz({{"tavelund", "#!/bin/sh\necho new\n", ""}}), 1 << 20);
  EXPECT_EQ(one.name, "tavelund");
  EXPECT_EQ(one.bytes, "#!/bin/sh\necho new\n");

  struct Case {
    std::vector<Entry> entries;
    const char* says;
  };
  // A non-empty third field makes tar_gz write a symbolic link. The oversize case holds 2 MiB
  // against the default limit of 1 MiB, and the last one is a valid archive with no entries.
  const std::vector<Case> cases = {
      {{{"tavelund", "a", ""}, {"extra", "b", ""}}, "more than one entry"},
      {{{"tavelund", "", "/bin/sh"}}, "not a plain file"},
      {{{"../tavelund", "a", ""}}, "\"..\""},
      {{{"bin/../../tavelund", "a", ""}}, "\"..\""},
      {{{"/usr/bin/tavelund", "a", ""}}, "absolute"},
      {{{"tavelund", std::string(2 << 20, 'x'), ""}}, "too large"},
      {{}, "empty"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(unpack_error(update_testing::tar_gz(c.entries)).find(c.says), std::string::npos) << c.says;
  }
  // Only the refusal matters here, not its wording.
  EXPECT_NE(unpack_error("plainly not an archive"), "");
  std::string truncated = update_testing::tar_gz({{"tavelund", std::string(100000, 'y'), ""}});
  // Half of the compressed bytes are gone, so the stream breaks off before its end.
  truncated.resize(truncated.size() / 2);
  EXPECT_NE(unpack_error(truncated), "");
}

// A file that cannot be opened reads as "", so a missing file shows up as a content mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateInstall, ReplacesTheExecutableInOneStepAndLeavesNothingBehind) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const fs::path dir = fs::path(::testing::TempDir()) / ("update-install-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path exe = dir / "tavelund";
  { std::ofstream(exe) << "old"; }
  fs::permissions(exe, fs::perms(0755));
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // install. It also counts in the total below.
  std::ofstream(dir / "neighbour") << "kept";

  install_executable(exe, "new executable");
  EXPECT_EQ(read_file(exe), "new executable");
  EXPECT_EQ(::access(exe.c_str(), X_OK), 0);
  // The executable and its neighbour make 2; a leftover would make it 3.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no staging folder is left";

  // A folder that cannot take the new file says so before anything changes.
  const fs::path missing = dir / "gone" / "tavelund";
  // The folder "gone" was never created, so there is no place for the new file.
  try {
    install_executable(missing, "x");
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("is not writable"), std::string::npos) << error.what();
  }
  fs::remove_all(dir);
}

// A program running from `exe` (a copy of sleep) until the guard ends it.
struct Running {
  pid_t pid = -1;
  explicit Running(const fs::path& exe) {
    // posix_spawn takes pointers to non-const characters, hence arrays and not string literals.
    char arg0[] = "sleep", arg1[] = "60";
    char* argv[] = {arg0, arg1, nullptr};
    char* envp[] = {nullptr};
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp), 0) << exe;
  }
  ~Running() {
    // kill with -1 would signal every process the user may signal, and 0 the test's own process
    // group, so neither may get past this line. The wait after the kill reaps the child and leaves
    // no zombie.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // The kernel's link to the file the process was started from.
  fs::path link() const { return "/proc/" + std::to_string(pid) + "/exe"; }
};

TEST(UpdateInstall, TheRunningExecutableIsNamedByItsPathAlsoOnceAnUpdateReplacedIt) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("update-installed-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string sleep_bytes;
  // When both paths exist, the later one is used. A real program is needed because the test must
  // keep it running while its file is replaced.
  for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
    if (fs::exists(candidate)) sleep_bytes = read_file(candidate);
  }
  ASSERT_FALSE(sleep_bytes.empty());
  // The second name already ends in the suffix the kernel adds for a removed file, so cutting that
  // suffix off without a further check would give the wrong path.
  for (const std::string name : {"tavelund", "tavelund (deleted)"}) {
    const fs::path exe = dir / name;
    install_executable(exe, sleep_bytes);
    // Must start before the second install so that it holds the old file. The guard ends the
    // process at the end of each round, before the folder is removed.
    Running running(exe);
    EXPECT_EQ(executable_behind(running.link()), exe) << "as started";
    install_executable(exe, sleep_bytes + "next version");
    // The old file has lost its name, so the kernel appends " (deleted)" to the path. For the
    // second name the link therefore ends in "(deleted) (deleted)".
    EXPECT_EQ(fs::read_symlink(running.link()), exe.string() + " (deleted)") << "what the system says";
    EXPECT_EQ(executable_behind(running.link()), exe) << "once replaced";
  }
  fs::remove_all(dir);
}

}  // namespace
