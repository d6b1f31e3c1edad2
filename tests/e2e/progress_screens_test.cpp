// The progress screens of two real tds in the middle of a transfer, in every display language:
// the counters' rows as ever, and below them the file's bar and percentage, the rate and (on the
// sending side) the time left.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/td_process.h"

namespace td {
namespace {

struct Language {
    const char* name;
    const char* send_labels[3];     // rows 7, 19 and 20 of the send screen
    const char* receive_labels[2];  // rows 7 and 19 of the receive screen
};

const Language kLanguages[] = {
    {"-0", {"Loading File", "Bytes/Second", "Time to Landing"}, {"Receiving File", "Bytes/Second"}},
    {"-1", {"Loading File", "Bytes/Second", "Time Left"}, {"Receiving File", "Bytes/Second"}},
    {"-2",
     {"Le Chargement du Fichier", "Bytes/Seconde", "Temps Restant"},
     {"La Réception du Fichier", "Bytes/Seconde"}},
    {"-3",
     {"Datei wird geladen", "Bytes/Sekunde", "Restzeit"},
     {"Datei werden angenommen", "Bytes/Sekunde"}},
};

std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        rows.push_back(line);
    return rows;
}

bool matches(const std::string& row, const std::string& pattern) {
    return std::regex_search(row, std::regex(pattern));
}

TEST(ProgressScreens, MidTransferInEveryLanguage) {
    struct Run {
        const Language* language;
        std::string sender_dir, receiver_dir, shots;
        test::TdProcess sender, receiver;
    };
    std::vector<Run> runs(std::size(kLanguages));
    // The four pairs run at once; each moves 90,000 bytes over a serial cable at 115,200 baud,
    // about eight seconds, and each side takes its picture once a quarter of the file is done
    // (five cells of its bar), however long the start took: by then a second of the line's rate
    // is there, and three quarters of the file are still to come. The keys
    // are those of every language: Enter on the first entry of the main menu, F10 and F1 in the
    // file panel, Enter to the question.
    for (size_t i = 0; i < runs.size(); ++i) {
        Run& r = runs[i];
        r.language = &kLanguages[i];
        r.sender_dir = test::make_temp_directory("progress-send");
        r.receiver_dir = test::make_temp_directory("progress-receive");
        r.shots = test::make_temp_directory("progress-shots");
        // Bytes that do not compress: between two tds the file takes its time on the line.
        std::string data;
        uint32_t x = 88172645u;
        for (int b = 0; b < 90000; ++b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            data += static_cast<char>(x >> 24);
        }
        test::write_file(r.sender_dir + "/BIG.BIN", data);
        const std::vector<std::string> args = {"--com1=cable:" + test::unique_name("progress"),
                                               "--lpt1=none", "-S1", "-A", r.language->name};
        r.receiver = test::start_td(r.receiver_dir,
                                    std::string("wait:\"") + r.language->receive_labels[1] +
                                        "\" wait:\"█████\" shot:" + r.shots + "/receive.txt\n",
                                    args);
        ASSERT_TRUE(test::wait_for_screen(r.receiver, "Tandrel", 30));
        r.sender = test::start_td(r.sender_dir,
                                  "Enter wait:\"BIN \" F10 F1 wait:\"■\" Enter wait:\"" +
                                      std::string(r.language->send_labels[1]) +
                                      "\" wait:\"█████\" shot:" + r.shots + "/send.txt\n",
                                  args);
    }
    const std::string bar = "^   (█|░){20} +[0-9]{1,3}%";
    for (Run& r : runs) {
        const Language& l = *r.language;
        EXPECT_EQ(0, test::wait_td(r.sender, 60)) << l.name;
        EXPECT_EQ(0, test::wait_td(r.receiver, 60)) << l.name;
        const std::vector<std::string> send = rows_of(test::read_file(r.shots + "/send.txt"));
        const std::vector<std::string> receive = rows_of(test::read_file(r.shots + "/receive.txt"));
        ASSERT_EQ(25u, send.size()) << l.name;
        ASSERT_EQ(25u, receive.size()) << l.name;
        for (const auto* rows : {&send, &receive}) {
            const bool sending = rows == &send;
            const auto& row = *rows;
            const char* file_label = sending ? l.send_labels[0] : l.receive_labels[0];
            const char* rate_label = sending ? l.send_labels[1] : l.receive_labels[1];
            EXPECT_TRUE(matches(row[5], "^ ┌(─)+┐")) << row[5];
            EXPECT_TRUE(matches(row[6], std::string("^ │ ") + file_label + " +BIG\\.BIN +│"))
                << row[6];
            EXPECT_TRUE(matches(row[7], "^ │ .+ +[0-9]+ +│")) << row[7];
            EXPECT_TRUE(matches(row[8], "^ └(─)+┘")) << row[8];
            EXPECT_TRUE(matches(row[9], bar)) << row[9];
            EXPECT_TRUE(matches(row[11], "^ ┌(─)+┐")) << row[11];
            EXPECT_TRUE(matches(row[18], std::string("^   ") + rate_label + " +[0-9]+ "))
                << row[18];
            if (sending) {
                EXPECT_TRUE(matches(row[15], "^ └(─)+┘")) << row[15];
                EXPECT_TRUE(matches(row[16], bar)) << row[16];
                EXPECT_TRUE(matches(
                    row[19], std::string("^   ") + l.send_labels[2] + " +[0-9]+:[0-9]{2}:[0-9]{2}"))
                    << row[19];
            } else {
                EXPECT_TRUE(matches(row[14], "^ └(─)+┘")) << row[14];
            }
        }
        EXPECT_TRUE(test::read_file(r.sender_dir + "/BIG.BIN") ==
                    test::read_file(r.receiver_dir + "/BIG.BIN"))
            << l.name;
        test::discard_state(r.sender);
        test::discard_state(r.receiver);
        test::remove_tree(r.sender_dir);
        test::remove_tree(r.receiver_dir);
        test::remove_tree(r.shots);
    }
}

}  // namespace
}  // namespace td
