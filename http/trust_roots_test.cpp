#include "http/trust_roots.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/tools/scratch_dir.hpp"

namespace kr {

TEST(TrustRoots, AFileThatCannotBeReadIsSkipped) {
  // A directory of this run's own: kr_tests of other trees may run beside it.
  const kr::testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  const std::string file = dir + "/ca.pem";
  std::ofstream(file) << "-----BEGIN CERTIFICATE-----\n";
  const std::string missing = dir + "/missing.pem";
  const std::string empty = dir + "/empty.pem";
  std::ofstream(empty).flush();
  // The mark of a certificate cut between two reads of the file.
  const std::string far = dir + "/far.pem";
  std::ofstream(far) << std::string(65530, '#') << "\n-----BEGIN CERTIFICATE-----\n";
  const std::string key_only = dir + "/key.pem";
  std::ofstream(key_only) << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::string some_dirs = "/nonexistent:" + dir;
  struct Case {
    const char* what;
    const char *cert_file, *cert_dirs;
    std::string ca_file, ca_dirs;
    bool only_dirs, error;
  };
  const Case cases[] = {
      {"neither set", nullptr, nullptr, "", "", false, false},
      {"empty counts as unset", "", "", "", "", false, false},
      {"a readable file", file.c_str(), nullptr, file, "", false, false},
      {"a file and directories", file.c_str(), "/a:/b", file, "/a:/b", false, false},
      {"a missing file: the system's", missing.c_str(), nullptr, "", "", false, false},
      {"a missing file: the directories", missing.c_str(), dir.c_str(), "", dir, true, false},
      {"a directory as the file", dir.c_str(), dir.c_str(), "", dir, true, false},
      {"one of the directories exists", missing.c_str(), some_dirs.c_str(), "", some_dirs, true,
       false},
      {"nothing at all", missing.c_str(), "/nonexistent:/nonexistent2", "",
       "/nonexistent:/nonexistent2", true, true},
      // A file with no certificate in it is skipped the same way.
      {"/dev/null: the system's", "/dev/null", nullptr, "", "", false, false},
      {"/dev/null: the directories", "/dev/null", dir.c_str(), "", dir, true, false},
      {"an empty file: the directories", empty.c_str(), dir.c_str(), "", dir, true, false},
      {"a certificate far into the file", far.c_str(), dir.c_str(), far, dir, false, false},
      {"a device that never ends", "/dev/zero", dir.c_str(), "", dir, true, false},
      {"a key but no certificate", key_only.c_str(), dir.c_str(), "", dir, true, false},
      {"an empty file and no directory", empty.c_str(), "/nonexistent", "", "/nonexistent", true,
       true},
  };
  for (const Case& c : cases) {
    const TrustRoots roots = choose_trust_roots(c.cert_file, c.cert_dirs);
    EXPECT_EQ(c.ca_file, roots.ca_file) << c.what;
    EXPECT_EQ(c.ca_dirs, roots.ca_dirs) << c.what;
    EXPECT_EQ(c.only_dirs, roots.only_dirs) << c.what;
    EXPECT_EQ(c.error, !roots.error.empty()) << c.what;
  }
  EXPECT_EQ(
      "no trust roots can be loaded: neither SSL_CERT_FILE \"/x.pem\" nor SSL_CERT_DIR "
      "\"/nonexistent\" can be read",
      choose_trust_roots("/x.pem", "/nonexistent").error);
  EXPECT_EQ(
      "no trust roots can be loaded: SSL_CERT_FILE \"/dev/null\" holds no certificate and "
      "SSL_CERT_DIR \"/nonexistent\" cannot be read",
      choose_trust_roots("/dev/null", "/nonexistent").error);
}

}  // namespace kr
