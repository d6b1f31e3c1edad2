// Two tds together: real names and CRC-32 checks agreed per transfer; against a peer that knows
// nothing of them (a td run --plain, or a scripted peer that checks every byte it gets against
// the conversation it knows), everything goes as before.
#include "transfer/extension.h"

#include <gtest/gtest.h>

#include <set>

#include "dos/names.h"
#include "pc/digest.h"
#include "transfer/crc32.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/solo.h"
#include "transfer/transfer_pair.h"
#include "transfer/twin.h"

namespace td::xfer {
namespace {

constexpr const char* kCompleted = "Transfer Completed";
constexpr const char* kRefused = "Root Directory Full or Parallel Port is Defective";

TEST(Crc32, KnownAnswers) {
    const struct {
        std::string text;
        uint32_t crc;
    } cases[] = {{"", 0}, {"a", 0xE8B7BE43u}, {"123456789", 0xCBF43926u}};
    for (const auto& c : cases)
        EXPECT_EQ(c.crc, crc32(c.text.data(), c.text.size())) << c.text;
    // A running value goes on where it stopped.
    EXPECT_EQ(0xCBF43926u, crc32("6789", 4, crc32("12345", 5)));
}

TEST(RealNames, OnlyPlainHostNamesAreTaken) {
    const struct {
        std::string name;
        bool valid;
    } cases[] = {{"my long file name.txt", true},
                 {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x81", true},  // été € and U+1F4C1
                 {std::string(255, 'a'), true},
                 {"", false},
                 {".", false},
                 {"..", false},
                 {"a/b", false},
                 {"../x", false},
                 {std::string("a\0b", 3), false},
                 {"a\x01", false},
                 {std::string(256, 'a'), false},
                 {"\xff", false},
                 {"\xc3", false},                 // cut short
                 {"\xc0\xae", false},             // an overlong "."
                 {"\xed\xa0\x80", false},         // a surrogate
                 {"a\xc2\x85", false},            // U+0085, a C1 control
                 {"a\xc2\x9f", false},            // U+009F
                 {"a\xc2\xa0", true},             // U+00A0, the first after them
                 {"\xe2\x80\xaetxt.exe", false},  // U+202E, right-to-left override
                 {"\xe2\x80\xaa", false},         // U+202A
                 {"\xe2\x81\xa6x", false},        // U+2066, an isolate
                 {"\xe2\x81\xa9x", false},        // U+2069
                 {"\xe2\x80\xa9x", true},         // U+2029, not one of them
                 {"\xe2\x81\xaax", true},         // U+206A
                 // Names td makes for itself: kept parts, their records, temporary files.
                 {".x.td-part", false},
                 {".long name.txt.td-part-source", false},
                 {".td-temp-0a1b2c3d", false},
                 {"x.td-part", true},
                 {".x.td-partial", true},
                 {".td-temp-0a1b2c3", true},
                 {"~TDRABCD.$$$", true}};
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, valid_real_name(c.name)) << c.name;
}

// ---- td to td ----

// The tree: a directory and files whose names DOS cannot hold.
const std::string kDirectory = "Photos d'\xc3\xa9t\xc3\xa9";  // Photos d'été
const std::vector<std::string> kFiles = {"my long file name.txt", "lower.txt",
                                         "\xc3\x9c"
                                         "ber 2024.bin"};  // Über 2024.bin

void make_tree(const std::string& drive) {
    fs::create_directory(fs::path(drive) / kDirectory);
    uint32_t seed = 40;
    for (const std::string& name : kFiles)
        write_file(drive + "/" + kDirectory + "/" + name, random_bytes(3000, seed++));
}

// Sends every file of the tree's directory, its path first, from this process's drive C:.
int send_tree() {
    char alias[13] = {};
    if (dos_name_of_host("C:\\", kDirectory.c_str(), alias) != 1) return -1;
    std::strcpy(current_path, ("C:\\" + std::string(alias)).c_str());
    dos_change_directory(current_path);
    settings.send_options_on = 1;
    settings.same_name_directory = 1;
    std::vector<std::string> names;
    for (const std::string& host : kFiles) {
        char shown[13] = {};
        dos_name_of_host(current_path, host.c_str(), shown);
        names.push_back(shown);
    }
    const int32_t marked = list_and_mark(names);
    const int r =
        marked == static_cast<int32_t>(kFiles.size()) ? send_marked_files(new_send(), marked) : -2;
    clear_listed();
    return r;
}

std::set<std::string> tree_of(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(e.path(), dir).string());
    return names;
}

// With both sides td the tree arrives under its own names, either way and over every cable;
// with either side plain it arrives as before, under the 8.3 names.
TEST(TdToTd, TreeArrivesWithItsNames) {
    enum class Plain { Neither, Sender, Receiver };
    for (const Link link : {Link::Serial, Link::Ibm, Link::Quadram}) {
        for (const bool peer_sends : {false, true}) {
            for (const Plain plain : {Plain::Neither, Plain::Sender, Plain::Receiver}) {
                const std::string what = std::string(link_name(link)) +
                                         (peer_sends ? " peer sends" : " peer receives") +
                                         " plain " + std::to_string(static_cast<int>(plain));
                TempDir out("out");
                TempDir in("in");
                make_tree(out.path());
                Machine sender = on_drive(out.path(), link);
                Machine receiver = on_drive(in.path(), link);
                sender.plain = plain == Plain::Sender;
                receiver.plain = plain == Plain::Receiver;
                std::string here;
                Report peer;
                {
                    // The twin's send of the tree: as send_tree, on its own drive.
                    twin::Job tree = twin_sends(kFiles);
                    tree.host_directory = kDirectory;
                    tree.send_directory_path = true;
                    TwinPair pair(link, peer_sends ? receiver : sender,
                                  peer_sends ? sender : receiver,
                                  peer_sends ? tree : twin_receives());
                    if (peer_sends) {
                        receive_files(new_receive(), true);
                        free_file_list();  // the list of the directory received into
                    } else {
                        EXPECT_EQ(1, send_tree()) << what;
                    }
                    here = message();
                    // The progress screen says when the extension is in force.
                    EXPECT_EQ(plain == Plain::Neither,
                              screen_row(11).find("td to td: Real Names") != std::string::npos)
                        << what << screen_row(11);
                    peer = pair.join();
                }
                EXPECT_EQ(kCompleted, here) << what;
                EXPECT_EQ(kCompleted, peer.message) << what;
                std::set<std::string> expected;
                if (plain == Plain::Neither) {
                    expected.insert(kDirectory);
                    for (const std::string& name : kFiles)
                        expected.insert(kDirectory + "/" + name);
                } else {
                    // As before: the 8.3 names the sender's directory shows.
                    const std::string dir = short_name_view({kDirectory})[0];
                    expected.insert(dir);
                    for (const std::string& name : short_name_view(kFiles))
                        expected.insert(dir + "/" + name);
                }
                EXPECT_EQ(expected, tree_of(in.path())) << what;
                if (plain == Plain::Neither) {
                    for (const std::string& name : kFiles) {
                        const std::string rel = kDirectory + "/" + name;
                        EXPECT_EQ(read_file(out / rel), read_file(in / rel)) << what << rel;
                    }
                }
            }
        }
    }
}

// Bit errors on every cable: with the extension no file arrives damaged (a file is there whole
// or not at all), where the 8-bit sum lets damage through.
TEST(TdToTd, BitErrorsLeaveNoDamagedFile) {
    for (const Link link : {Link::Serial, Link::Ibm, Link::Quadram}) {
        TempDir out("out");
        TempDir in("in");
        std::vector<std::string> names;
        for (int i = 0; i < 30; ++i) {
            char name[13];
            std::snprintf(name, sizeof name, "F%03d.BIN", i);
            write_file(out / name, random_bytes(4096, static_cast<uint32_t>(i + 1)));
            names.push_back(name);
        }
        int damaged = 0;
        int whole = 0;
        // Rounds of what has not arrived yet, as an operator would send it again.
        for (int round = 0; round < 6 && whole + damaged < 30; ++round) {
            Machine sender = on_drive(out.path(), Link::Serial);
            Machine receiver = on_drive(in.path(), Link::Serial);
            sender.bit_error_rate = receiver.bit_error_rate = 1e-3;
            sender.error_seed = 11u + static_cast<uint32_t>(round);
            receiver.error_seed = 23u + static_cast<uint32_t>(round);
            // The operator gives up on a round after 20 s of line time (a code damaged beyond
            // recognition can leave both sides waiting for each other).
            sender.esc_when = [] { return twin_line_ms() > 20000; };
            std::vector<std::string> left;
            for (const std::string& name : names)
                if (!fs::exists(in / name)) left.push_back(name);
            {
                TwinPair pair(link, sender, receiver, twin_receives());
                send_marked_files(new_send(), list_and_mark(left));
                clear_listed();
            }
            for (const std::string& name : left) {
                if (!fs::exists(in / name)) continue;
                if (read_file(in / name) == read_file(out / name)) {
                    ++whole;
                } else {
                    ++damaged;
                    fs::remove(in / name);
                }
            }
        }
        EXPECT_EQ(0, damaged) << link_name(link);
        EXPECT_GT(whole, 0) << link_name(link);
    }
}

// A file whose whole-file CRC-32 does not match what was written is not kept, and the receive
// says so at its end; with the right one it arrives. The td sender is played by a script in this
// process.
TEST(TdToTd, FileFailingItsWholeCheckIsDeleted) {
    for (const bool damaged : {false, true}) {
        TempDir in("in");
        const std::vector<uint8_t> data = random_bytes(1000, 33);
        const SoloReport peer = receive_from(in.path(), Link::Ibm, [&](ScriptedPeer& line) {
            ScriptedSender sender(line);
            sender.call_and_negotiate(test_block(Link::Ibm));
            FileHeader header = header_for("WHOLE.BIN", static_cast<uint32_t>(data.size()));
            header.reserved = kHeaderOffer;
            line.put_code(ControlCode::Header);
            line.put_block(&header, kFileHeaderSize);
            const int offer = line.take_code();
            ASSERT_TRUE(is_offer_answer(offer)) << offer;
            Agreement agreement;
            agreement.state = Extension::On;
            agreement.caps = static_cast<uint8_t>(offer & (kCapNames | kCapCrc));
            const std::string record =
                name_record(agreement, &header, kFileHeaderSize, "whole.bin", false);
            line.put_block(record.data(), record.size());
            ASSERT_EQ(code_value(ControlCode::Ack), line.take_code());
            uint8_t check[kCrcSize];
            put_word32(check, block_crc(0, data.data(), data.size()));
            line.put_code(ControlCode::ShortBlock);
            line.put_code(ControlCode::Block);
            line.put_block(data.data(), data.size());
            line.put_block(check, kCrcSize);
            EXPECT_EQ(code_value(ControlCode::Ack), line.take_code());
            line.put_code(ControlCode::EndOfFile);
            put_word32(check, crc32(data.data(), data.size()) ^ (damaged ? 1u : 0u));
            line.put_block(check, kCrcSize);
            EXPECT_EQ(static_cast<int>(damaged ? ControlCode::Nak : ControlCode::Ack),
                      line.take_code());
            line.put_code(ControlCode::EndOfTransfer);
        });
        EXPECT_EQ(damaged ? "Transfer Cancelled Due to ERRORS" : kCompleted, peer.message);
        EXPECT_EQ(damaged ? std::set<std::string>{} : std::set<std::string>{"whole.bin"},
                  tree_of(in.path()));
    }
}

// ---- A scripted peer that knows only the codes and records every peer knows ----

uint8_t sum_of(const std::vector<uint8_t>& data) {
    uint8_t sum = 0;
    for (uint8_t b : data)
        sum = static_cast<uint8_t>(sum + b);
    return sum;
}

// The scripted receiver (a peer in this process, of a receiver's memory of `max_block`): every
// byte that comes is checked against what a sender of one file in a named directory sends, and
// answered as such a receiver answers. Nothing more may come.
void receive_as_any_peer(ScriptedPeer& peer, uint16_t max_block, const std::string& name,
                         const std::vector<uint8_t>& data) {
    EXPECT_EQ(code(ControlCode::Wake), peer.take_code());
    EXPECT_EQ(code(ControlCode::Negotiate), peer.take_code());
    uint8_t word[2];
    ASSERT_TRUE(peer.take_block(word, 2));
    const uint16_t size = std::min<uint16_t>(word[0] | (word[1] << 8), max_block);
    const uint8_t answer[2] = {static_cast<uint8_t>(size & 0xFF), static_cast<uint8_t>(size >> 8)};
    peer.put_block(answer, 2);
    EXPECT_EQ(code(ControlCode::Directory), peer.take_code());
    char record[kDirectoryRecordSize];
    ASSERT_TRUE(peer.take_block(record, kDirectoryRecordSize));
    EXPECT_STREQ("C:\\SUB", record);
    peer.put_code(ControlCode::Ack);
    EXPECT_EQ(code(ControlCode::Header), peer.take_code());
    FileHeader header{};
    ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
    EXPECT_STREQ(name.c_str(), header.name);
    EXPECT_EQ(data.size(), header.size);
    peer.put_code(ControlCode::Ack);
    for (size_t at = 0; at < data.size(); at += size) {
        const size_t length = std::min<size_t>(size, data.size() - at);
        if (length < size) {
            EXPECT_EQ(code(ControlCode::ShortBlock), peer.take_code());
        }
        EXPECT_EQ(code(ControlCode::Block), peer.take_code());
        std::vector<uint8_t> block(length + 1);
        ASSERT_TRUE(peer.take_block(block.data(), block.size()));
        const std::vector<uint8_t> sent(data.begin() + static_cast<long>(at),
                                        data.begin() + static_cast<long>(at + length));
        EXPECT_EQ(sent, std::vector<uint8_t>(block.begin(), block.end() - 1));
        EXPECT_EQ(sum_of(sent), block.back());
        peer.put_code(ControlCode::Ack);
    }
    EXPECT_EQ(code(ControlCode::EndOfFile), peer.take_code());
    EXPECT_EQ(code(ControlCode::EndOfTransfer), peer.take_code());
    EXPECT_EQ(-1, peer.take_code()) << "nothing more may come";
}

// The td sender runs here against the scripted receiver.
TEST(AnyPeer, TdSenderSendsWhatEveryReceiverKnows) {
    for (const Link link : {Link::Serial, Link::Ibm, Link::Quadram}) {
        TempDir out("out");
        const std::vector<uint8_t> data = random_bytes(2500, 31);
        fs::create_directory(fs::path(out.path()) / "SUB");
        write_file(out / "SUB/DATA.BIN", data);
        bool sent = false;
        std::string message_here;
        run_solo(
            link, on_drive(out.path(), link),
            [link, &data](ScriptedPeer& peer) {
                receive_as_any_peer(peer, test_block(link), "DATA.BIN", data);
            },
            [&] {
                std::strcpy(current_path, "C:\\SUB");
                dos_change_directory(current_path);
                settings.send_options_on = 1;
                settings.same_name_directory = 1;
                sent = send_marked_files(new_send(), list_and_mark({"DATA.BIN"}));
                message_here = message();
                clear_listed();
            });
        EXPECT_TRUE(sent) << link_name(link);
        EXPECT_EQ(kCompleted, message_here) << link_name(link);
    }
}

// The scripted sender's record exchange: the record again on any answer but the ones it knows,
// as every sender does. Returns the answer and counts the records sent again.
int exchange(ScriptedPeer& peer, ControlCode c, const void* record, size_t size, int* again) {
    for (int tries = 0; tries < 5; ++tries) {
        peer.put_code(c);
        peer.put_block(record, size);
        const int answer = peer.take_code();
        if (answer == code(ControlCode::Ack) || answer == code(ControlCode::Cancel)) return answer;
        ++*again;
    }
    return -100;
}

uint16_t take_word(ScriptedPeer& peer) {
    uint8_t word[2] = {};
    EXPECT_TRUE(peer.take_block(word, 2));
    return static_cast<uint16_t>(word[0] | (word[1] << 8));
}

// Between two tds a header whose answer does not come (its code was damaged on the line and the
// other side still waits for one) is sent again after the stall time, and the file goes through.
// The receiver is played by a script in this process; the stall time passes on the link's clock.
TEST(TdToTd, UnansweredHeaderIsSentAgain) {
    TempDir out("out");
    const std::vector<uint8_t> data = random_bytes(700, 41);
    write_file(out / "DATA.BIN", data);
    const std::string sent = send_to_script(
        Link::Ibm, on_drive(out.path(), Link::Ibm), {"DATA.BIN"}, [&data](ScriptedPeer& peer) {
            ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
            ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
            const uint16_t proposal = take_word(peer);
            const uint8_t word[2] = {static_cast<uint8_t>(proposal),
                                     static_cast<uint8_t>(proposal >> 8)};
            peer.put_block(word, 2);
            const auto take_names = [&peer](int expected_length) {
                uint8_t lead[kNameRecordLead];
                EXPECT_TRUE(peer.take_block(lead, kNameRecordLead));
                const int length = name_record_length(lead, kMaxRealName);
                if (expected_length >= 0) {
                    EXPECT_EQ(expected_length, length);
                }
                std::vector<uint8_t> rest(static_cast<size_t>(std::max(length, 0)) + kCrcSize);
                EXPECT_TRUE(peer.take_block(rest.data(), rest.size()));
            };
            // The offer is answered and its name record taken, but the header is left
            // unanswered.
            ASSERT_EQ(code(ControlCode::Header), peer.take_code());
            {
                FileHeader header{};
                ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
                ASSERT_EQ(kHeaderOffer, header.reserved);
            }
            peer.put_code(static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc));
            take_names(-1);
            ASSERT_EQ(code(ControlCode::Header), peer.take_code())
                << "the header is not sent again";
            FileHeader header{};
            EXPECT_TRUE(peer.take_block(&header, kFileHeaderSize));
            EXPECT_STREQ("DATA.BIN", header.name);
            take_names(8);
            peer.put_code(ControlCode::Ack);
            ASSERT_EQ(code(ControlCode::ShortBlock), peer.take_code());
            ASSERT_EQ(code(ControlCode::Block), peer.take_code());
            std::vector<uint8_t> block(data.size() + kCrcSize);
            ASSERT_TRUE(peer.take_block(block.data(), block.size()));
            peer.put_code(ControlCode::Ack);
            take_td_file_and_transfer_end(peer);
        });
    EXPECT_EQ(kCompleted, sent);
}

// A td sender says in its name records that it takes the ask with the part's SHA-256, and goes on
// from the part only on that ask and both checks matching; the ask of earlier tds, with the
// CRC-32 alone, is answered Start over even when the CRC-32 matches (other bytes match it too).
TEST(TdToTd, SenderResumesOnlyOnTheSha256OfThePart) {
    TD_SKIP_WITHOUT_DIGEST();
    const struct {
        const char* what;
        bool hashed;
        bool sha_matches;
        int decision;
    } cases[] = {{"SHA-256 and CRC-32 match", true, true, kResumeFrom},
                 {"SHA-256 differs", true, false, kStartOver},
                 {"an earlier td's ask, CRC-32 matching", false, true, kStartOver}};
    for (const auto& c : cases) {
        TempDir out("out");
        const std::vector<uint8_t> data = random_bytes(200000, 43);
        write_file(out / "DATA.BIN", data);
        run_solo(
            Link::Ibm, on_drive(out.path(), Link::Ibm),
            [&c, &data](ScriptedPeer& peer) {
                ASSERT_EQ(code(ControlCode::Wake), peer.take_code());
                ASSERT_EQ(code(ControlCode::Negotiate), peer.take_code());
                const uint16_t block = take_word(peer);
                const uint8_t word[2] = {static_cast<uint8_t>(block),
                                         static_cast<uint8_t>(block >> 8)};
                peer.put_block(word, 2);
                ASSERT_EQ(code(ControlCode::Header), peer.take_code());
                FileHeader header{};
                ASSERT_TRUE(peer.take_block(&header, kFileHeaderSize));
                peer.put_code(
                    static_cast<uint8_t>(kOfferAnswer | kCapNames | kCapCrc | kCapResume));
                uint8_t lead[kNameRecordLead];
                ASSERT_TRUE(peer.take_block(lead, kNameRecordLead));
                EXPECT_NE(0, lead[1] & kHashedResume) << c.what;
                std::vector<uint8_t> rest(static_cast<size_t>(name_record_length(lead, 255)) +
                                          kCrcSize);
                ASSERT_TRUE(peer.take_block(rest.data(), rest.size()));
                // The part: the file's first block.
                uint8_t ask[1 + kResumeHashAskSize] = {c.hashed ? kResumeHashAsk : kResumeAsk};
                put_word32(ask + 1, block);
                put_word32(ask + 5, crc32(data.data(), block));
                Sha256 sha;
                sha.update(data.data(), block);
                ASSERT_TRUE(sha.finish(ask + 9));
                if (!c.sha_matches) ask[9] ^= 1;
                peer.put_block(ask, c.hashed ? 1 + kResumeHashAskSize : 1 + kResumeAskSize);
                EXPECT_EQ(c.decision, peer.take_code()) << c.what;
                peer.put_code(ControlCode::Cancel);
            },
            [] {
                send_marked_files(new_send(), list_and_mark({"DATA.BIN"}));
                clear_listed();
            });
    }
}

// A sender that knows nothing of the extension, whose records hold by chance what a td offers
// with: the td receiver's one unknown answer costs it one record sent again, at most, and the
// file arrives as from any sender. The sender is played by a script in this process.
TEST(AnyPeer, TdReceiverFacingAnySender) {
    for (const Link link : {Link::Serial, Link::Ibm, Link::Quadram}) {
        for (const bool looks_like_offer : {false, true}) {
            const std::string what =
                std::string(link_name(link)) + (looks_like_offer ? " offer-like" : "");
            TempDir in("in");
            std::vector<uint8_t> data;
            const SoloReport peer = receive_from(in.path(), link, [&](ScriptedPeer& line) {
                ScriptedSender sender(line);
                sender.call_and_negotiate(test_block(link));
                char record[kDirectoryRecordSize] = "C:\\SUB";
                if (looks_like_offer) std::memcpy(record + 60, "TDX\x01\x03", 5);
                int again = 0;
                EXPECT_EQ(code(ControlCode::Ack), exchange(line, ControlCode::Directory, record,
                                                           kDirectoryRecordSize, &again))
                    << what;
                EXPECT_EQ(looks_like_offer ? 1 : 0, again) << what;
                const uint16_t block = sender.block_size();
                data = random_bytes(block + 10u, 32);
                FileHeader header{};
                header.attribute = kAttrArchive;
                header.time = pack_dos_time(12, 0, 0);
                header.date = pack_dos_date(2020, 1, 1);
                header.size = static_cast<uint32_t>(data.size());
                std::strcpy(header.name, "DATA.BIN");
                header.mark = 1;
                // Once a record has been sent again the receiver no longer takes the header's
                // byte for an offer; on its own, it would cost one repeat as the record did.
                header.reserved = looks_like_offer ? kHeaderOffer : 0;
                again = 0;
                EXPECT_EQ(code(ControlCode::Ack),
                          exchange(line, ControlCode::Header, &header, kFileHeaderSize, &again))
                    << what;
                EXPECT_EQ(0, again) << what;
                for (size_t at = 0; at < data.size(); at += block) {
                    const size_t length = std::min<size_t>(block, data.size() - at);
                    EXPECT_EQ(code(ControlCode::Ack),
                              sender.send_data_block(data.data() + at, length))
                        << what;
                }
                sender.send_code(ControlCode::EndOfFile);
                sender.send_code(ControlCode::EndOfTransfer);
            });
            EXPECT_EQ(kCompleted, peer.message) << what;
            EXPECT_EQ(data, read_file(in / "SUB/DATA.BIN")) << what;
        }
    }
}

// A first header that looks like an offer, from a sender that knows nothing of it: sent once
// more, then taken as from any sender. The sender is played by a script in this process.
TEST(AnyPeer, OfferLikeHeaderCostsOneRepeat) {
    TempDir in("in");
    int again = 0;
    const SoloReport peer = receive_from(in.path(), Link::Ibm, [&again](ScriptedPeer& line) {
        ScriptedSender sender(line);
        sender.call_and_negotiate(test_block(Link::Ibm));
        FileHeader header{};
        header.attribute = kAttrArchive;
        std::strcpy(header.name, "EMPTY.TXT");
        header.mark = 1;
        header.reserved = kHeaderOffer;
        int answer = sender.offer(header);
        while (answer != code(ControlCode::EmptyFile) && again < 5) {
            ++again;
            answer = sender.offer(header);
        }
        sender.send_code(ControlCode::EndOfFile);
        sender.send_code(ControlCode::EndOfTransfer);
    });
    EXPECT_EQ(1, again);
    EXPECT_EQ(kCompleted, peer.message);
    EXPECT_EQ(1, peer.files_received);
    EXPECT_TRUE(fs::exists(in / "EMPTY.TXT"));
}

// ---- A td sender whose real names would leave the drive or are not names ----

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

// A host name another td would refuse (not UTF-8, a control character, a bidirectional override,
// a name td keeps for itself) is not sent: the file arrives under its 8.3 name, whole, and the
// send is complete. (Sent, it was refused and passed over, and the sender said "completed".)
TEST(RealNames, HostNamesAnotherTdRefusesGoByTheir83Names) {
    const std::vector<std::string> refused = {"caf\xe9.txt", "x\x1b[2J.txt",
                                              "\xe2\x80\xaetxt.exe", ".td-temp-0a1b2c3d"};
    TempDir out("out");
    TempDir in("in");
    std::vector<std::vector<uint8_t>> contents;
    for (size_t i = 0; i < refused.size(); ++i) {
        contents.push_back(random_bytes(700 + i, static_cast<uint32_t>(i + 1)));
        write_file(out / refused[i], contents.back());
    }
    {
        Machine sender = on_drive(out.path(), Link::Ibm);
        twin::Job job = twin_receives();
        TwinPair pair(Link::Ibm, sender, on_drive(in.path(), Link::Ibm), job);
        list_and_mark({});
        int32_t marked = 0;
        for (FileEntry* e = file_list.head; e != nullptr; e = e->next) {
            e->mark = 1;
            ++marked;
        }
        ASSERT_EQ(static_cast<int32_t>(refused.size()), marked);
        send_marked_files(new_send(), marked);
        clear_listed();
        EXPECT_EQ(kCompleted, message());
        const Report peer = pair.join();
        EXPECT_EQ(kCompleted, peer.message);
        EXPECT_EQ(static_cast<int32_t>(refused.size()), peer.files_received);
    }
    std::multiset<uint32_t> arrived;
    for (const auto& entry : fs::directory_iterator(in.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(is_valid_short_name(name)) << name;  // an 8.3 name, never the refused one
        const std::vector<uint8_t> data = read_file(entry.path());
        arrived.insert(crc32(data.data(), data.size()));
    }
    std::multiset<uint32_t> sent;
    for (const auto& data : contents) sent.insert(crc32(data.data(), data.size()));
    EXPECT_EQ(sent, arrived);
}

TEST(RealNames, UnsafeNamesAreRefused) {
    const struct {
        bool directory;
        std::string names;
    } cases[] = {{false, "../x"},
                 {false, "a/b"},
                 {false, ".."},
                 {false, "\xff.txt"},
                 {false, "link.txt"},
                 {false, std::string(256, 'n')},
                 {true, ".."},
                 {true, "sub/.."},
                 {true, "out"},
                 {true, "a/b/c"},
                 {true, "\xc0\xae"},
                 {true, "sub/"},
                 {false, ".x.txt.td-part"},
                 {false, ".x.txt.td-part-source"},
                 {false, ".td-temp-abcd1234"},
                 {true, ".d.td-part"}};
    for (const auto& c : cases) {
        Trap trap("link.txt", "out");
        const auto outside_before = entries(trap.outside.path());
        const auto drive_before = entries(trap.drive.path());
        bool agreed = false;
        // A name not to create is passed over (Skipped, and the next file comes); one a link
        // stands under cannot be created.
        const bool blocked = c.names == "link.txt";
        // The td sender, played: its first record offers, and its name record carries the names.
        const SoloReport peer = receive_from(trap.drive.path(), Link::Ibm, [&](ScriptedPeer& line) {
            ScriptedSender sender(line);
            sender.call_and_negotiate(test_block(Link::Ibm));
            DirectoryRecord record{};
            FileHeader header = header_for("X.TXT", 4);
            const void* base = &header;
            size_t base_size = kFileHeaderSize;
            if (c.directory) {
                // The 8.3 path has as many names as the real names ask for, where that is one or
                // two.
                const std::string path =
                    c.names.find('/') == std::string::npos ? "C:\\A" : "C:\\A\\B";
                std::memcpy(record.path, path.data(), path.size());
                ASSERT_TRUE(put_record_offer(record.path, kDirectoryRecordSize));
                base = record.path;
                base_size = kDirectoryRecordSize;
                line.put_code(ControlCode::Directory);
            } else {
                header.reserved = kHeaderOffer;
                line.put_code(ControlCode::Header);
            }
            line.put_block(base, base_size);
            const int offer = line.take_code();
            agreed = is_offer_answer(offer);
            ASSERT_TRUE(agreed) << offer;
            Agreement agreement;
            agreement.agree(offer);
            const std::string names = name_record(agreement, base, base_size, c.names, false);
            line.put_block(names.data(), names.size());
            if (c.directory || blocked) {
                EXPECT_EQ(code(ControlCode::Cancel), line.take_code()) << c.names;
                return;
            }
            EXPECT_EQ(code(ControlCode::Skipped), line.take_code()) << c.names;
            line.put_code(ControlCode::EndOfFile);
            line.put_code(ControlCode::EndOfTransfer);
        });
        EXPECT_TRUE(agreed) << c.names;
        EXPECT_EQ(c.directory || blocked ? kRefused : "Transfer Cancelled Due to ERRORS",
                  peer.message)
            << c.names;
        EXPECT_EQ(outside_before, entries(trap.outside.path())) << c.names;
        EXPECT_EQ(drive_before, entries(trap.drive.path())) << c.names;
    }
}

// A NUL within a directory's real names is refused, not read as the end of them: "sub/x\0y"
// would otherwise be the two names "sub" and "x".
TEST(RealNames, NulWithinDirectoryNamesIsRefused) {
    TempDir in("in");
    const SoloReport peer = receive_from(in.path(), Link::Ibm, [](ScriptedPeer& line) {
        ScriptedSender sender(line);
        sender.call_and_negotiate(test_block(Link::Ibm));
        // The first directory offers, and goes with its name "sub".
        DirectoryRecord record{};
        std::strcpy(record.path, "C:\\SUB");
        ASSERT_TRUE(put_record_offer(record.path, kDirectoryRecordSize));
        line.put_code(ControlCode::Directory);
        line.put_block(record.path, kDirectoryRecordSize);
        const int offer = line.take_code();
        ASSERT_TRUE(is_offer_answer(offer)) << offer;
        Agreement agreement;
        agreement.agree(offer);
        std::string names = name_record(agreement, record.path, kDirectoryRecordSize, "sub", false);
        line.put_block(names.data(), names.size());
        ASSERT_EQ(code(ControlCode::Ack), line.take_code());
        // The next one's names hold a NUL.
        DirectoryRecord inner{};
        std::strcpy(inner.path, "C:\\SUB\\X");
        names = name_record(agreement, inner.path, kDirectoryRecordSize, std::string("sub/x\0y", 7),
                            false);
        line.put_code(ControlCode::Directory);
        line.put_block(inner.path, kDirectoryRecordSize);
        line.put_block(names.data(), names.size());
        EXPECT_EQ(code(ControlCode::Cancel), line.take_code());
    });
    EXPECT_EQ(kRefused, peer.message);
    EXPECT_EQ(std::set<std::string>{"sub"}, tree_of(in.path()));
}

}  // namespace
}  // namespace td::xfer
