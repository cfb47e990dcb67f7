/*
 * Tests parsing of the client download list and DownloadListFile, which follows downloads.json on
 * disk. The file is read again only after its modification time changes, and each bad version is
 * logged once. A bad edit keeps the last good list, and with no file current returns nullopt so
 * the seeded list applies.
 */
#include "api/download_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace corvina;
namespace fs = std::filesystem;

TEST(DownloadList, ParsesEntriesWithMissingFieldsAsEmpty) {
  // Fields left out or set to null come back as empty strings, and an empty array is a valid empty
  // list.
  auto list = parseDownloadList(R"([
    {"name": "linux", "title": "Corvina for Linux", "version": "1.5.0", "intro": "deb",
     "download_url": "http://127.0.0.1:8420/downloads/corvina.deb", "size": 123},
    {"name": "mac", "logo": null}
  ])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "linux");
  EXPECT_EQ(list[0].title, "Corvina for Linux");
  EXPECT_EQ(list[0].downloadUrl, "http://127.0.0.1:8420/downloads/corvina.deb");
  EXPECT_EQ(list[0].logo, "");
  EXPECT_EQ(list[1].name, "mac");
  EXPECT_EQ(list[1].logo, "");
  EXPECT_TRUE(parseDownloadList("[]").empty());
}

TEST(DownloadList, NamesTheFirstFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages number entries from 1 and report only the first fault; a trailing comma is refused as
  // not JSON.
  const Case cases[] = {
      {"", "not JSON"},
      {"[{\"name\": \"linux\",}]", "not JSON"},
      {"{\"name\": \"linux\"}", "must be a JSON array"},
      {"[{\"name\": \"linux\"}, 3]", "entry 2 is not an object"},
      {"[{\"title\": 5}]", "entry 1: title must be text"},
      {"[{\"download_url\": [\"a\"]}]", "entry 1: download_url must be text"},
  };
  for (const Case& c : cases) {
    try {
      parseDownloadList(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.text << " -> " << error.what();
    }
  }
}

class DownloadListFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Named by process id, so test processes running at once do not share the directory.
    dir_ = fs::temp_directory_path() / ("corvina-downloads-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) {
    std::ofstream(dir_ / "downloads.json", std::ios::trunc) << text;
    // A later write within the clock's resolution must still count as a change.
    fs::last_write_time(dir_ / "downloads.json", fs::file_time_type::clock::now() + std::chrono::seconds(++edits_));
  }
  // nullopt and an empty list both give no titles; tests that must tell them apart check has_value
  // instead.
  static std::vector<std::string> titles(const std::optional<std::vector<ClientDownload>>& list) {
    std::vector<std::string> out;
    if (list)
      for (const auto& d : *list) out.push_back(d.title);
    return out;
  }

  fs::path dir_;
  int edits_ = 0;
  std::vector<std::string> logged_;
};

TEST_F(DownloadListFileTest, FollowsTheFileAndKeepsTheLastGoodListThroughABadEdit) {
  // The logger callback collects each reported line so tests can count and read them.
  DownloadListFile file(dir_ / "downloads.json", [this](const std::string& line) { logged_.push_back(line); });
  EXPECT_FALSE(file.current().has_value());  // no file: the seeded list applies

  write(R"([{"title": "A"}, {"title": "B"}])");
  EXPECT_EQ(titles(file.current()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(titles(file.current()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(logged_.size(), 1u);  // read once while unchanged

  // Truncated JSON is rejected, and the earlier list A, B is still returned.
  write(R"([{"title": "A"}, {"title": )");
  EXPECT_EQ(titles(file.current()), (std::vector<std::string>{"A", "B"}));
  ASSERT_EQ(logged_.size(), 2u);
  EXPECT_NE(logged_[1].find("ignored"), std::string::npos) << logged_[1];
  EXPECT_NE(logged_[1].find("the previous list stays"), std::string::npos) << logged_[1];
  file.current();
  EXPECT_EQ(logged_.size(), 2u);  // the same bad file is reported once

  write(R"([{"title": "C"}])");
  // A good file after a bad one is taken up again.
  EXPECT_EQ(titles(file.current()), (std::vector<std::string>{"C"}));

  write("[]");
  ASSERT_TRUE(file.current().has_value());
  EXPECT_TRUE(file.current()->empty());  // an operator may offer nothing

  // Without the file, current goes back to nullopt rather than keeping the last good list.
  fs::remove(dir_ / "downloads.json");
  EXPECT_FALSE(file.current().has_value());
}

TEST_F(DownloadListFileTest, ABadFirstFileLeavesTheSeededList) {
  DownloadListFile file(dir_ / "downloads.json", [this](const std::string& line) { logged_.push_back(line); });
  write("not json");
  // A bad file with no earlier good list gives nullopt, and the log line says the seeded list
  // applies.
  EXPECT_FALSE(file.current().has_value());
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("the seeded list applies"), std::string::npos) << logged_[0];
}
