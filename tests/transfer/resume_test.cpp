// The part of a cut file kept by a td receiver and resumed by the next transfer of the same file:
// only the rest crosses, and the file ends whole; a changed source, a part that is not the start
// of the file or a part whose record cannot be trusted start over; plain transfers keep nothing.
#include "transfer/resume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "pc/digest.h"
#include "support/other_user.h"
#include "support/small_disk.h"
#include "transfer/crc32.h"
#include "transfer/extension.h"
#include "transfer/link_control.h"
#include "transfer/outcome.h"
#include "frontend/progress.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/transfer_pair.h"
#include "transfer/twin.h"

namespace td::xfer {
namespace {

constexpr const char* kCompleted = "Transfer Completed";
constexpr const char* kName = "BIG.BIN";
constexpr uint32_t kSize = 300000 + 1000;  // a short last block
constexpr uint16_t kBlock = 4096;
// The cut comes once half of the file has crossed: a sender switched off at that byte, or an Esc
// or a switch-off at the first look after it.
constexpr uint32_t kCutAfter = kSize / 2;

std::string send_big() {
    send_marked_files(new_send(), list_and_mark({kName}));
    clear_listed();
    return message();
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// The data blocks a trace shows sent, repeats left out.
int blocks_in_trace(const std::string& path) {
    std::ifstream in(path);
    int blocks = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("> ") != std::string::npos && line.find("1 Block: ") != std::string::npos &&
            line.find("(repeat") == std::string::npos)
            ++blocks;
    }
    return blocks;
}

int blocks_for(uint32_t bytes) {
    return static_cast<int>((bytes + kBlock - 1) / kBlock);
}

enum class Cut { SenderKilled, SenderEsc, ReceiverEsc, ReceiverKilled };
enum class Change { None, SourceSize, SourceDate, PartDamaged, RecordDamaged, RecordMissing };

// Sends the file and cuts the transfer in the middle as `cut` says.
void send_and_cut(Cut cut, Machine sender, Machine receiver) {
    if (cut == Cut::SenderKilled) {
        TwinPair pair(Link::Ibm, receiver, sender, twin_sends({kName}));
        pair.kill_peer_after(kCutAfter);
        receive_files(new_receive(), true);
        free_file_list();  // the list of the directory received into
        EXPECT_TRUE(pair.cable().switched_off(twin::Cable::kTwin));
        return;
    }
    TwinPair* pair_ptr = nullptr;
    bool cut_done = false;
    const bool sender_here = cut == Cut::SenderEsc || cut == Cut::ReceiverKilled;
    const bool kill = cut == Cut::ReceiverKilled;
    const auto trigger = [&pair_ptr, &cut_done, kill, sender_here] {
        const uint32_t done =
            sender_here ? last_transfer().send.file_bytes : last_transfer().receive.file.bytes;
        if (!cut_done && done >= kCutAfter && pair_ptr != nullptr) {
            if (kill) pair_ptr->kill_peer();
            cut_done = true;
        }
        return cut_done;
    };
    if (sender_here) {
        sender.esc_when = trigger;
        TwinPair pair(Link::Ibm, sender, receiver, twin_receives());
        pair_ptr = &pair;
        send_big();
    } else {
        receiver.esc_when = trigger;
        TwinPair pair(Link::Ibm, receiver, sender, twin_sends({kName}));
        pair_ptr = &pair;
        receive_files(new_receive(), true);
        free_file_list();  // the list of the directory received into
    }
    EXPECT_TRUE(cut_done);
}

// How much of the file the progress showed done when it began.
int64_t started_at = -1;
class StartListener : public ProgressListener {
    void file_started(const ProgressView& view) override {
        started_at = static_cast<int64_t>(view.file_done);
    }
};

void flip_byte(const std::string& path, size_t at) {
    std::vector<uint8_t> bytes = read_file(path);
    ASSERT_GT(bytes.size(), at);
    bytes[at] ^= 0x40;
    write_file(path, bytes);
}

TEST(Resume, CutFileGoesOnFromItsKeptPart) {
    TD_SKIP_WITHOUT_DIGEST();
    const struct {
        const char* what;
        Cut cut;
        Change change;
        bool plain_sender;
        bool plain_receiver;
        bool resumes;
    } cases[] = {
        {"sender killed", Cut::SenderKilled, Change::None, false, false, true},
        {"Esc on the sender", Cut::SenderEsc, Change::None, false, false, true},
        {"Esc on the receiver", Cut::ReceiverEsc, Change::None, false, false, true},
        {"receiver killed", Cut::ReceiverKilled, Change::None, false, false, true},
        {"source grew", Cut::SenderKilled, Change::SourceSize, false, false, false},
        {"source dated anew", Cut::SenderEsc, Change::SourceDate, false, false, false},
        {"part not the file's start", Cut::SenderKilled, Change::PartDamaged, false, false, false},
        {"record damaged", Cut::SenderEsc, Change::RecordDamaged, false, false, false},
        {"record missing", Cut::SenderEsc, Change::RecordMissing, false, false, false},
        {"plain sender", Cut::SenderKilled, Change::None, true, false, false},
        {"plain receiver", Cut::ReceiverEsc, Change::None, false, true, false},
    };
    for (const auto& c : cases) {
        TempDir out("out");
        TempDir in("in");
        TempDir traces("trace");
        std::vector<uint8_t> source = random_bytes(kSize, 61);
        write_file(out / kName, source);
        Machine sender = on_drive(out.path(), Link::Ibm);
        Machine receiver = on_drive(in.path(), Link::Ibm);
        sender.plain = c.plain_sender;
        receiver.plain = c.plain_receiver;
        send_and_cut(c.cut, sender, receiver);

        const std::string part = in / kept_part_name(kName);
        const std::string record = in / kept_record_name(kName);
        EXPECT_FALSE(fs::exists(in / kName)) << c.what;
        uint32_t kept = 0;
        if (c.plain_sender || c.plain_receiver) {
            // As before: the partial file is deleted.
            EXPECT_EQ(std::set<std::string>{}, names_in(in.path())) << c.what;
        } else {
            ASSERT_TRUE(fs::exists(part) && fs::exists(record)) << c.what;
            kept = static_cast<uint32_t>(fs::file_size(part)) / kBlock * kBlock;
            EXPECT_GE(kept, kBlock) << c.what;
            EXPECT_LT(kept, kSize) << c.what;
            // What a receive keeps is whole blocks, checked; a killed receiver's part is cut to
            // them next time.
            if (c.cut != Cut::ReceiverKilled) {
                EXPECT_EQ(kept, fs::file_size(part)) << c.what;
            }
            EXPECT_TRUE(std::equal(source.begin(), source.begin() + kept, read_file(part).begin()))
                << c.what;
        }
        switch (c.change) {
            case Change::None:
                break;
            case Change::SourceSize:
                source.push_back(7);
                write_file(out / kName, source);
                break;
            case Change::SourceDate:
                fs::last_write_time(out / kName,
                                    fs::last_write_time(out / kName) - std::chrono::hours(48));
                break;
            case Change::PartDamaged:
                flip_byte(part, 100);
                break;
            case Change::RecordDamaged:
                flip_byte(record, 5);
                break;
            case Change::RecordMissing:
                fs::remove(record);
                break;
        }

        // Sent again, with a trace of what crosses.
        const std::string trace = traces / "send.trace";
        {
            TwinPair pair(Link::Ibm, receiver, sender, twin_sends({kName}, trace));
            StartListener start_listener;
            Transfer& receive = new_receive();
            last_display().set_listener(&start_listener);
            started_at = -1;
            receive_files(receive, true);
            last_display().set_listener(nullptr);
            free_file_list();
            EXPECT_EQ(kCompleted, message()) << c.what;
            // The kept part counts as done from the file's start.
            EXPECT_EQ(c.resumes ? kept : 0, started_at) << c.what;
            // The progress screen says when the file went on from its kept part.
            EXPECT_EQ(c.resumes, screen_row(11).find("Resumed") != std::string::npos)
                << c.what << screen_row(11);
            EXPECT_EQ(kCompleted, pair.join().message) << c.what;
        }
        EXPECT_EQ(source, read_file(in / kName)) << c.what;
        const auto size = static_cast<uint32_t>(source.size());
        EXPECT_EQ(c.resumes ? blocks_for(size - kept) : blocks_for(size), blocks_in_trace(trace))
            << c.what << " kept " << kept;
        // Nothing of the part is left once the file is whole; a part whose record is not one td
        // wrote (missing or damaged: it may be anyone's) is not td's to delete.
        std::set<std::string> left = {kName};
        if (c.change == Change::RecordDamaged) left.insert(kept_record_name(kName));
        if (c.change == Change::RecordDamaged || c.change == Change::RecordMissing)
            left.insert(kept_part_name(kName));
        EXPECT_EQ(left, names_in(in.path())) << c.what;
    }
}

// The part kept is not counted as room the file still needs: a disk with room for the rest but
// not for the whole file takes it.
// A resumed file that goes compressed: row 5 sets the bytes on the line against the payload that
// crossed, not against the part kept from before as well.
TEST(Resume, LineShareIsOfWhatCrossed) {
    TD_SKIP_WITHOUT_DIGEST();
    TD_SKIP_WITHOUT_CODEC();
    TempDir out("out");
    TempDir in("in");
    const std::vector<uint8_t> source = text_bytes(kSize, 5);
    write_file(out / kName, source);
    Machine sender = on_drive(out.path(), Link::Ibm);
    Machine receiver = on_drive(in.path(), Link::Ibm);
    send_and_cut(Cut::SenderEsc, sender, receiver);
    const auto kept = static_cast<int64_t>(fs::file_size(in / kept_part_name(kName)));
    ASSERT_GE(kept, kBlock);
    {
        TwinPair pair(Link::Ibm, receiver, sender, twin_sends({kName}));
        // The screen's rate is of line time.
        receive_files(new_transfer(false, twin_line_ms), true);
        free_file_list();
        EXPECT_EQ(kCompleted, message());
        EXPECT_EQ(kCompleted, pair.join().message);
    }
    ASSERT_EQ(source, read_file(in / kName));
    const std::string row = screen_row(5);
    const size_t percent = row.find('%');
    ASSERT_NE(std::string::npos, percent) << row;
    const int shown = std::atoi(row.c_str() + row.rfind(' ', percent - 1));
    const int64_t share = last_transfer().line_bytes * 100 / (static_cast<int64_t>(kSize) - kept);
    EXPECT_NEAR(share, shown, 2) << row;
    EXPECT_LT(shown, 60) << row;
}

TEST(Resume, OnlyTheRestNeedsRoom) {
    TD_SKIP_WITHOUT_DIGEST();
    test::SmallDisk disk(384);
    if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk";
    TempDir out("out");
    const std::vector<uint8_t> source = random_bytes(kSize, 62);
    write_file(out / kName, source);
    const Machine sender = on_drive(out.path(), Link::Ibm);
    const Machine receiver = on_drive(disk.path(), Link::Ibm);
    send_and_cut(Cut::SenderEsc, sender, receiver);
    ASSERT_TRUE(fs::exists(disk / kept_part_name(kName)));
    ASSERT_LT(fs::space(disk.path()).available, kSize);
    TwinPair pair(Link::Ibm, receiver, sender, twin_sends({kName}));
    receive_files(new_receive(), true);
    free_file_list();
    EXPECT_EQ(kCompleted, message());
    EXPECT_EQ(source, read_file(disk / kName));
}

// A file of one block has no part worth keeping: it arrives as without resume, and a part that
// an earlier cut left of it (with a smaller block) goes.
TEST(Resume, FileOfOneBlockLeavesNoPart) {
    TD_SKIP_WITHOUT_DIGEST();
    TempDir out("out");
    TempDir in("in");
    const std::vector<uint8_t> data = random_bytes(kBlock - 96, 81);
    write_file(out / "small.bin", data);
    write_file(in / kept_part_name("small.bin"), random_bytes(1024, 82));
    const std::string record = kept_record({"small.bin", static_cast<uint32_t>(data.size()), 0, 0});
    write_file(in / kept_record_name("small.bin"), {record.begin(), record.end()});
    {
        TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(in.path(), Link::Ibm),
                      twin_receives());
        send_marked_files(new_send(), list_and_mark({"SMALL.BIN"}));
        clear_listed();
        EXPECT_EQ(kCompleted, message());
    }
    EXPECT_EQ(std::set<std::string>{"small.bin"}, names_in(in.path()));
    EXPECT_EQ(data, read_file(in / "small.bin"));
}

// A file with a part kept of it on the receiving drive: two blocks that are not its start.
struct KeptFixture {
    TempDir out{"out"};
    TempDir in{"in"};
    const std::vector<uint8_t> data = random_bytes(3u * kBlock + 100, 71);
    const std::vector<uint8_t> stale = random_bytes(2u * kBlock, 72);
    FileEntry entry = marked_entry("PART.BIN", data.size());
    KeptFixture() {
        entry.time = pack_dos_time(9, 8, 6);
        entry.date = pack_dos_date(2020, 5, 4);
        write_file(in / kept_part_name("part.bin"), stale);
        const std::string record = kept_record({"part.bin", entry.size, entry.time, entry.date});
        write_file(in / kept_record_name("part.bin"), {record.begin(), record.end()});
    }
    // The call, the block size and the header, which the receiver answers with its ask.
    void offer_header() const {
        ASSERT_TRUE(call_as_td_sender());
        ASSERT_EQ(kBlock, last_transfer().block_size);
        last_transfer().kept_offer = {};
        ASSERT_EQ(HeaderAnswer::KeptPart, send_file_header(last_transfer(), entry, "part.bin"));
        EXPECT_EQ(2u * kBlock, last_transfer().kept_offer.length);
        EXPECT_EQ(crc32(stale.data(), stale.size()), last_transfer().kept_offer.crc);
    }
};

// A part offered to a sender that answers with something else stays as it was: the header
// comes again and the same part is offered again; Start over then empties it and the file
// arrives from its first block.
TEST(Resume, UnansweredAskKeepsThePart) {
    TD_SKIP_WITHOUT_DIGEST();
    const KeptFixture f;
    const TempDir& out = f.out;
    const TempDir& in = f.in;
    const std::vector<uint8_t>& data = f.data;
    const FileEntry& entry = f.entry;
    TwinPair pair(Link::Ibm, on_drive(out.path(), Link::Ibm), on_drive(in.path(), Link::Ibm),
                  twin_receives());
    f.offer_header();
    send_code(0x55);
    EXPECT_EQ(code_value(ControlCode::Nak), receive_code());
    last_transfer().kept_offer = {};
    ASSERT_EQ(HeaderAnswer::KeptPart, send_file_header(last_transfer(), entry, "part.bin"));
    EXPECT_EQ(2u * kBlock, last_transfer().kept_offer.length);
    EXPECT_EQ(crc32(f.stale.data(), f.stale.size()), last_transfer().kept_offer.crc);
    send_code(kStartOver);
    ASSERT_EQ(code_value(ControlCode::Ack), receive_code());
    for (uint32_t at = 0, number = 0; at < data.size(); at += kBlock, ++number) {
        const auto n = static_cast<uint16_t>(std::min<size_t>(kBlock, data.size() - at));
        uint8_t check[kCrcSize];
        put_word32(check, block_crc(number, data.data() + at, n));
        if (n < kBlock) send_code(ControlCode::ShortBlock);
        send_code(ControlCode::Block);
        send_block(data.data() + at, n);
        send_block(check, kCrcSize);
        ASSERT_EQ(code_value(ControlCode::Ack), receive_code()) << number;
    }
    send_code(ControlCode::EndOfFile);
    uint8_t check[kCrcSize];
    put_word32(check, crc32(data.data(), data.size()));
    send_block(check, kCrcSize);
    EXPECT_EQ(code_value(ControlCode::Ack), receive_code());
    send_code(ControlCode::EndOfTransfer);
    EXPECT_EQ(kCompleted, pair.join().message);
    EXPECT_EQ(data, read_file(in / "part.bin"));
    EXPECT_EQ(std::set<std::string>{"part.bin"}, names_in(in.path()));
}

// A sender that cancels in answer to the ask ends the receive as cancelled by the other side;
// the part stays whole for the next time.
TEST(Resume, CancelInAnswerToTheAskEndsTheReceive) {
    TD_SKIP_WITHOUT_DIGEST();
    const KeptFixture f;
    TwinPair pair(Link::Ibm, on_drive(f.out.path(), Link::Ibm), on_drive(f.in.path(), Link::Ibm),
                  twin_receives());
    f.offer_header();
    send_code(ControlCode::Cancel);
    pair.join();
    EXPECT_EQ(static_cast<int>(TransferOutcome::CancelledThere), pair.result().outcome);
    EXPECT_EQ(f.stale, read_file(f.in / kept_part_name("part.bin")));
}

// The record of a part's source: read back as written; any damage, or bytes more or fewer, make
// it one not to trust.
TEST(Resume, RecordOfTheSourceIsTrustedOnlyWhole) {
    TD_SKIP_WITHOUT_DIGEST();
    const KeptSource source{"long name \xc3\xa9.txt", 123456, 0x5A21, 0x2B4C};
    const std::string bytes = kept_record(source);
    KeptSource read;
    ASSERT_TRUE(parse_kept_record(bytes, &read));
    EXPECT_EQ(source.name, read.name);
    EXPECT_EQ(source.size, read.size);
    EXPECT_EQ(source.time, read.time);
    EXPECT_EQ(source.date, read.date);
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        EXPECT_FALSE(parse_kept_record(damaged, &read)) << at;
    }
    EXPECT_FALSE(parse_kept_record(bytes.substr(0, bytes.size() - 1), &read));
    EXPECT_FALSE(parse_kept_record(bytes + "x", &read));
    EXPECT_FALSE(parse_kept_record("", &read));
}

// The names of a part and its record: hidden, never the file's, within a host name's length.
TEST(Resume, PartNamesAreHiddenAndFit) {
    const std::string longest(255, 'a');
    const std::string utf8_long = std::string(228, 'b') + "\xc3\xa9\xc3\xa9\xc3\xa9";
    for (const std::string& name : {std::string("A.TXT"), longest, utf8_long}) {
        for (const std::string& kept : {kept_part_name(name), kept_record_name(name)}) {
            EXPECT_EQ('.', kept[0]) << name;
            EXPECT_LE(kept.size(), 255u) << name;
            // Names td keeps for itself: never a peer's file's.
            EXPECT_TRUE(reserved_host_name(kept)) << kept;
            EXPECT_FALSE(valid_real_name(kept)) << kept;
            EXPECT_NE(name, kept);
        }
        EXPECT_NE(kept_part_name(name), kept_record_name(name));
    }
    EXPECT_NE(kept_part_name(longest), kept_part_name(longest.substr(0, 254) + "b"));
}

// The same number of other bytes with the same CRC-32: the first byte changed and four bytes at
// the end set to make up for it (a CRC-32 is linear in the bytes, so any one can be matched).
std::vector<uint8_t> same_crc_other_bytes(std::vector<uint8_t> d) {
    const size_t n = d.size();
    if (n < 8) return d;
    const std::vector<uint8_t> zero(n, 0);
    const uint32_t at_zero = crc32(zero.data(), n);
    const auto linear = [&](const std::vector<uint8_t>& x) { return crc32(x.data(), n) ^ at_zero; };
    constexpr uint8_t kFirstByteChange = 0x5A;
    std::vector<uint8_t> change(n, 0);
    change.front() = kFirstByteChange;
    uint32_t basis[32] = {};
    uint32_t combination[32] = {};
    for (int j = 0; j < 32; ++j) {
        std::vector<uint8_t> bit(n, 0);
        bit[n - 4 + j / 8] = static_cast<uint8_t>(1 << (j % 8));
        uint32_t v = linear(bit);
        uint32_t m = 1u << j;
        for (int b = 31; b >= 0 && v != 0; --b) {
            if (((v >> b) & 1) == 0) continue;
            if (basis[b] == 0) {
                basis[b] = v;
                combination[b] = m;
                break;
            }
            v ^= basis[b];
            m ^= combination[b];
        }
    }
    uint32_t t = linear(change);
    uint32_t m = 0;
    for (int b = 31; b >= 0; --b) {
        if (((t >> b) & 1) == 0) continue;
        t ^= basis[b];
        m ^= combination[b];
    }
    d.front() ^= kFirstByteChange;
    for (int j = 0; j < 32; ++j)
        if ((m >> j) & 1) d[n - 4 + j / 8] ^= static_cast<uint8_t>(1 << (j % 8));
    return d;
}

// Sends the file again to the receiver of `in` and says how many blocks crossed.
int resend(const TempDir& out, const TempDir& in, const TempDir& traces) {
    const std::string trace = traces / "send.trace";
    TwinPair pair(Link::Ibm, on_drive(in.path(), Link::Ibm), on_drive(out.path(), Link::Ibm),
                  twin_sends({kName}, trace));
    receive_files(true);
    free_file_list();
    EXPECT_EQ(kCompleted, message());
    EXPECT_EQ(kCompleted, pair.join().message);
    return blocks_in_trace(trace);
}

// The kept part of a cut transfer whose bytes were put there by someone else (here: changed to
// other bytes of the same CRC-32, as a hostile peer's cut file of that name, size and date
// would leave): the next honest transfer of the file does not go on from them.
TEST(Resume, PartOfOtherBytesWithTheSameCrcIsNotResumed) {
    TD_SKIP_WITHOUT_DIGEST();
    TempDir out("out");
    TempDir in("in");
    TempDir traces("trace");
    const std::vector<uint8_t> source = random_bytes(kSize, 91);
    write_file(out / kName, source);
    send_and_cut(Cut::SenderKilled, on_drive(out.path(), Link::Ibm),
                 on_drive(in.path(), Link::Ibm));
    const std::string part = in / kept_part_name(kName);
    ASSERT_TRUE(fs::exists(part));
    const auto kept = static_cast<uint32_t>(fs::file_size(part)) / kBlock * kBlock;
    fs::resize_file(part, kept);
    const std::vector<uint8_t> planted = same_crc_other_bytes(read_file(part));
    ASSERT_NE(read_file(part), planted);
    ASSERT_EQ(crc32(source.data(), kept), crc32(planted.data(), planted.size()));
    write_file(part, planted);

    EXPECT_EQ(blocks_for(kSize), resend(out, in, traces));
    EXPECT_EQ(source, read_file(in / kName));
    EXPECT_EQ(std::set<std::string>{kName}, names_in(in.path()));
}

// Files under the names of a part and its record that td did not write (left by a peer through
// an earlier td, by the user, or a record in the CRC-32 form of earlier tds): never offered,
// written into or deleted when the file of that name arrives, by whole blocks or in one.
TEST(Resume, PartsTdDidNotWriteAreLeftAlone) {
    const std::vector<uint8_t> source = random_bytes(kSize, 92);
    // The record of earlier tds: magic "TDK" 1 and a CRC-32 in place of the keyed check.
    std::string old_record = {'T', 'D', 'K', 1};
    for (const uint32_t word : {kSize, 0u})
        for (int i = 0; i < 4; ++i)
            old_record += static_cast<char>(word >> (8 * i));
    old_record.resize(old_record.size() - 2);
    old_record += static_cast<char>(std::strlen(kName));
    old_record += '\0';
    old_record += kName;
    const uint32_t crc = crc32(old_record.data(), old_record.size());
    for (int i = 0; i < 4; ++i)
        old_record += static_cast<char>(crc >> (8 * i));
    const struct {
        const char* what;
        bool record;
        bool one_block;
    } cases[] = {{"part alone", false, false},
                 {"part and an earlier td's record", true, false},
                 {"part alone, file of one block", false, true}};
    for (const auto& c : cases) {
        TempDir out("out");
        TempDir in("in");
        TempDir traces("trace");
        const std::vector<uint8_t> data =
            c.one_block ? std::vector<uint8_t>(source.begin(), source.begin() + 1000) : source;
        write_file(out / kName, data);
        const std::vector<uint8_t> theirs(source.begin(), source.begin() + 2 * kBlock);
        write_file(in / kept_part_name(kName), theirs);
        if (c.record)
            write_file(in / kept_record_name(kName), {old_record.begin(), old_record.end()});
        const int blocks = resend(out, in, traces);
        EXPECT_EQ(static_cast<int>((data.size() + kBlock - 1) / kBlock), blocks) << c.what;
        EXPECT_EQ(data, read_file(in / kName)) << c.what;
        EXPECT_EQ(theirs, read_file(in / kept_part_name(kName))) << c.what;
        if (c.record) {
            EXPECT_EQ(std::vector<uint8_t>(old_record.begin(), old_record.end()),
                      read_file(in / kept_record_name(kName)))
                << c.what;
        }
    }
}

// In a directory another user may write in: a part that user made first under the name of the
// next part, or put in the place of a part kept, or a part with a second name, is never written
// into; the file arrives whole all the same.
TEST(Resume, PartsOfAnotherUserOrWithASecondNameAreNeverWritten) {
    TD_SKIP_WITHOUT_DIGEST();
    enum class Plant { TheirsFirst, TheirsInPlace, SecondName };
    const struct {
        const char* what;
        Plant plant;
    } cases[] = {{"their file first", Plant::TheirsFirst},
                 {"their file in the kept part's place", Plant::TheirsInPlace},
                 {"kept part with a second name", Plant::SecondName}};
    for (const auto& c : cases) {
        if (c.plant != Plant::SecondName && !test::other_user_available()) continue;
        TempDir out("out");
        TempDir in("in");
        TempDir traces("trace");
        test::open_to_everyone(in.path());
        const std::vector<uint8_t> source = random_bytes(kSize, 93);
        write_file(out / kName, source);
        const std::string part = in / kept_part_name(kName);
        const std::string second = traces / "second";
        std::vector<uint8_t> before;
        if (c.plant == Plant::TheirsFirst) {
            ASSERT_EQ(0, test::as_other_user([&] { return std::ofstream(part) ? 0 : 1; }));
        } else {
            send_and_cut(Cut::SenderEsc, on_drive(out.path(), Link::Ibm),
                         on_drive(in.path(), Link::Ibm));
            ASSERT_TRUE(fs::exists(part)) << c.what;
            before = read_file(part);
            if (c.plant == Plant::SecondName) {
                fs::create_hard_link(part, second);
            } else {
                ASSERT_EQ(0, test::as_other_user([&] {
                              const std::string mine = part + ".x";
                              std::ofstream(mine, std::ios::binary)
                                  .write(reinterpret_cast<const char*>(before.data()),
                                         static_cast<std::streamsize>(before.size()));
                              return std::rename(mine.c_str(), part.c_str()) == 0 ? 0 : 1;
                          }));
            }
        }
        if (c.plant == Plant::TheirsFirst) {
            // The first transfer, cut: nothing of it lands in their file.
            send_and_cut(Cut::SenderEsc, on_drive(out.path(), Link::Ibm),
                         on_drive(in.path(), Link::Ibm));
            EXPECT_EQ(0u, fs::file_size(part)) << c.what;
        }
        EXPECT_EQ(blocks_for(kSize), resend(out, in, traces)) << c.what;
        EXPECT_EQ(source, read_file(in / kName)) << c.what;
        EXPECT_EQ(before, read_file(c.plant == Plant::SecondName ? second : part)) << c.what;
    }
}

}  // namespace
}  // namespace td::xfer
