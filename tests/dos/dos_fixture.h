// A temporary directory as drive C: for the DOS layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/dos.h"

namespace td {

class DosDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/td_dos_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        top = tmpl;
        root = top + "/c";
        std::filesystem::create_directory(root);
        dos_reset();
        ASSERT_EQ(0, dos_add_drive('C', root.c_str()));
        dos_select_drive(2);
    }
    void TearDown() override {
        dos_reset();
        std::error_code ec;
        std::filesystem::permissions(top, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(top, ec);
    }
    // A host file below the drive root (or, with an absolute path, anywhere).
    std::string host(const std::string& rel) const {
        return rel.empty() || rel[0] != '/' ? root + "/" + rel : rel;
    }
    void write_host(const std::string& rel, const std::string& content) const {
        std::ofstream(host(rel), std::ios::binary) << content;
    }
    std::string read_host(const std::string& rel) const {
        std::string out;
        if (FILE* f = std::fopen(host(rel).c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            std::fclose(f);
        }
        return out;
    }
    void mkdir_host(const std::string& rel) const {
        std::filesystem::create_directories(host(rel));
    }
    bool exists_host(const std::string& rel) const {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(host(rel), ec));
    }

    std::string top;   // holds the drive and, beside it, what lies outside
    std::string root;  // drive C:
};

}  // namespace td
