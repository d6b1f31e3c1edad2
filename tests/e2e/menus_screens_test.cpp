// The real td, run headless: its menus, settings panel and status box as a user sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/td_process.h"

namespace td {
namespace {

using test::read_file;

// One headless run: td in an empty drive, with a key file whose `shot:NAME` tokens name files in
// the run's own directory.
class HeadlessRun {
  public:
    explicit HeadlessRun(const std::vector<std::string>& args, const std::string& keys)
        : drive_(test::make_temp_directory("menus-drive")),
          shots_(test::make_temp_directory("menus-shots")) {
        std::string expanded;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys.compare(i, 5, "shot:") == 0) {
                expanded += "shot:" + shots_ + "/";
                i += 4;
            } else {
                expanded += keys[i];
            }
        }
        // Private cables, so that no other test's td is on the other end; a test's own port
        // options come later and take their place.
        std::vector<std::string> all = {"--attrs=" + shots_ + "/last-attrs",
                                        "--lpt1=cable:" + test::unique_name("menus-lpt"),
                                        "--com1=cable:" + test::unique_name("menus-com")};
        all.insert(all.end(), args.begin(), args.end());
        process_ = test::start_td(drive_, expanded, all);
        status_ = test::wait_td(process_, 60);
    }
    ~HeadlessRun() {
        test::discard_state(process_);
        test::remove_tree(drive_);
        test::remove_tree(shots_);
    }
    int status() const { return status_; }

    // Row 1-25 of a shot, trailing blanks cut.
    std::string row(const std::string& shot, int r) const {
        const std::string screen = read_file(shots_ + "/" + shot);
        size_t start = 0;
        for (int i = 1; i < r && start != std::string::npos; ++i) {
            start = screen.find('\n', start);
            if (start != std::string::npos) ++start;
        }
        if (start == std::string::npos) return "<no row>";
        std::string line = screen.substr(start, screen.find('\n', start) - start);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        return line;
    }
    // The attribute byte of a cell in a shot (rows 1-25, columns 1-80).
    int attribute(const std::string& shot, int r, int column) const {
        const std::string attrs = read_file(shots_ + "/" + shot + ".attrs");
        const size_t at = static_cast<size_t>(r - 1) * 161 + static_cast<size_t>(column - 1) * 2;
        if (at + 2 > attrs.size()) return -1;
        return std::stoi(attrs.substr(at, 2), nullptr, 16);
    }

  private:
    std::string drive_, shots_;
    test::TdProcess process_;
    int status_ = -1;
};

TEST(MenusHeadless, MainMenuInTheFourLanguages) {
    HeadlessRun run({"-0"}, "shot:s0 Alt+E shot:s1 Alt+F shot:s2 Alt+D shot:s3 Right shot:s3r");
    ASSERT_EQ(0, run.status());
    EXPECT_EQ("┌─Tandrel─V4.10─────────────────────────────────┐", run.row("s0", 1));
    EXPECT_EQ("│  Out Bound  Flight Plan  Cargo Bay  In Bound  │", run.row("s0", 2));
    EXPECT_EQ(" Select Files to Send", run.row("s0", 4));
    EXPECT_EQ("│  Send Files  Options  Drive  Receive Files  │", run.row("s1", 2));
    EXPECT_EQ("│  Expédition  Options  Lecteur  Réception  │", run.row("s2", 2));
    EXPECT_EQ(" Sélection des Fichiers à Envoyer", run.row("s2", 4));
    EXPECT_EQ("│  Senden  Optionen  Laufwerk  Empfangen  │", run.row("s3", 2));
    EXPECT_EQ(" Zu sendende Dateien waehlen", run.row("s3", 4));
    EXPECT_EQ(" Sendeoptionen und Programmkonfiguration", run.row("s3r", 4));
    // The status box follows the language, with the German hyphens in its frame lines.
    EXPECT_NE(std::string::npos, run.row("s3", 21).find("Laufwerk-und-Verzeichnis:"));
    EXPECT_NE(std::string::npos, run.row("s3", 23).find("?-fuer-Hilfe"));
    EXPECT_NE(std::string::npos, run.row("s1", 21).find("Drive─and─Directory:"));
}

TEST(MenusHeadless, MovingAndHotLetters) {
    // Left from the first entry wraps to the last, Right from there back to the first; End and
    // Home; "e" in the French main menu chooses "Expédition" at once (an empty drive has no files).
    HeadlessRun run({"-2"},
                    "Left shot:left Right shot:right End shot:end Home shot:home "
                    "\"e\" shot:e");
    ASSERT_EQ(0, run.status());
    const int field = 0x71;
    EXPECT_EQ(field, run.attribute("left", 2, 34));  // "Réception"
    EXPECT_EQ(field, run.attribute("right", 2, 4));  // "Expédition"
    EXPECT_EQ(field, run.attribute("end", 2, 34));
    EXPECT_EQ(field, run.attribute("home", 2, 4));
    EXPECT_EQ(" Attente des Fichiers en Réception", run.row("left", 4));
    EXPECT_EQ("    Pas de Fichiers sur le Disc!", run.row("e", 25));
    EXPECT_EQ("│  Expédition  Options  Lecteur  Réception  │", run.row("e", 2));
}

TEST(MenusHeadless, SettingsPanelPortLine) {
    {
        HeadlessRun run({"-0"}, "shot:p");
        ASSERT_EQ(0, run.status());
        EXPECT_TRUE(run.row("p", 19).ends_with("│ Warp Speed on LPT1 (IBM)        │"));
    }
    {
        const std::string cable = test::unique_name("com2");
        HeadlessRun run({"--com2=cable:" + cable, "-2", "-S2", "-V9"}, "shot:p");
        ASSERT_EQ(0, run.status());
        EXPECT_TRUE(run.row("p", 19).ends_with("│ 9,600 baud sur COM2             │"));
    }
    {
        // -S3 takes COM3, which is not there; the line does not name a speed for it.
        HeadlessRun run({"-S3"}, "shot:p");
        ASSERT_EQ(0, run.status());
        EXPECT_TRUE(run.row("p", 19).ends_with("│ COM3 Not Available              │"));
    }
}

TEST(MenusHeadless, AttributeRoles) {
    // Send options off: Mod's value shows as an X in the title colour; Auto on, Dups off.
    HeadlessRun run({"-1"}, "shot:a");
    ASSERT_EQ(0, run.status());
    EXPECT_EQ(0x71, run.attribute("a", 2, 4));    // the highlighted entry: Field
    EXPECT_EQ(0x1F, run.attribute("a", 2, 17));   // a plain entry: Normal
    EXPECT_EQ(0x71, run.attribute("a", 4, 2));    // the description: Field
    EXPECT_EQ(0x12, run.attribute("a", 6, 68));   // Auto on: OnMark
    EXPECT_EQ(0x14, run.attribute("a", 7, 73));   // Dups off: OffMark
    EXPECT_EQ(0x1E, run.attribute("a", 12, 68));  // the X of Mod: Title
}

}  // namespace
}  // namespace td
