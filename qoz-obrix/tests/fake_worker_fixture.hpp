#pragma once
// Test fixture: a private copy of the scripted fake worker in a temporary
// directory, with its script beside it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class FakeWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qoz-worker-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A fresh worker executable with this script; returns its path. Each
  // gets its own file: one still running cannot be overwritten.
  std::string worker(const std::string& script, std::string name = "") {
    if (name.empty()) name = "worker-" + std::to_string(++count_);
    std::string path = dir_ + "/" + name;
    std::filesystem::copy_file(QOZ_FAKE_WORKER, path, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(path + ".script") << script;
    return path;
  }

  std::string dir_;
  int count_ = 0;
};
