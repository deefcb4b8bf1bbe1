/*
 * Tests LiveRecord and LiveRecorder against real SQLite files in temporary folders, checking from
 * outside, through separate connections (runSql, runScript), what the record class wrote. entry(i,
 * hit) builds entries that differ in every field. fileBytes snapshots a file, so a test can prove
 * a file was left byte for byte as it was. The tests cover entries kept across openings in WAL
 * mode, the file refusing updates and deletes, concurrent writers, unreadable files moved aside,
 * errors that must leave the file in place, an unversioned record being stamped as version 1, a
 * newer version being refused, and the default path. LiveRecorder opens the record when it is
 * built, hands out a failed open's notice once through takeNotice, and tries the file again on a
 * later entrySettled.
 */
#include "record/live_record.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "record/live_recorder.h"
#include "tests/support/temporary_folder.h"

namespace pk10 {
namespace {

// Every field depends on i, so entries with different i compare unequal and read-back order can be
// checked. For example, i = 2 gives madeAt 1500000040, periods 700002 to 700004, the first
// forecast string, resultPeriod 700003 and settledAt 1500000080.
LiveRecordEntry entry(int i, bool hit) {
    LiveRecordEntry e;
    e.madeAt = 1500000000 + i * 20;
    e.planType = "冠军单双";
    e.span = 3;
    e.firstPeriod = 700000 + i;
    e.lastPeriod = 700002 + i;
    e.forecast = i % 2 == 0 ? "单" : "双";
    e.hit = hit;
    e.resultPeriod = 700001 + i;
    e.resultNumbers = "03,01,02,04,05,06,07,08,09,10";
    e.settledAt = e.madeAt + 40;
    return e;
}

// Reads the whole file in binary. If the file cannot be opened, the stream iterator yields nothing
// and the result is empty.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A statement run on the file through a connection of its own; SQLITE_OK or the failure.
int runSql(const std::filesystem::path& file, const std::string& sql, std::string* firstValue) {
    sqlite3* db = nullptr;
    int code = sqlite3_open(file.string().c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    if (code == SQLITE_OK) {
        code = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    }
    if (code == SQLITE_OK) {
        code = sqlite3_step(stmt);
        // Only the first column of the first row is copied; further rows are never stepped.
        if (code == SQLITE_ROW && firstValue != nullptr) {
            *firstValue = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        // Both ROW and DONE become SQLITE_OK, so callers compare against one success code whether
        // or not the statement returned rows. Any other code, such as a trigger's abort, passes
        // through unchanged.
        code = code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : code;
    }
    sqlite3_finalize(stmt);
    // Close runs even when sqlite3_open failed, since SQLite can hand back a handle that still has
    // to be released.
    sqlite3_close(db);
    return code;
}

class LiveRecordTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    // The subfolder does not exist when a test starts, so the first openForWriting in a test must
    // create it. The non-ASCII folder name also checks path handling beyond ASCII.
    std::filesystem::path file = folder.path / "产品" / "live-record.sqlite3";
};

TEST_F(LiveRecordTest, EntriesAreKeptAcrossOpeningsInWalMode) {
    {
        auto opened = LiveRecord::openForWriting(file);
        ASSERT_TRUE(opened.record) << opened.notice;
        EXPECT_TRUE(opened.notice.empty());
        ASSERT_TRUE(opened.record->append(entry(1, true)));
        ASSERT_TRUE(opened.record->append(entry(2, false)));
    }
    std::string mode;
    // Read through a fresh connection, so the WAL journal mode is shown to be stored in the file
    // itself.
    ASSERT_EQ(runSql(file, "PRAGMA journal_mode", &mode), SQLITE_OK);
    EXPECT_EQ(mode, "wal");

    auto again = LiveRecord::openForWriting(file);
    ASSERT_TRUE(again.record) << again.notice;
    ASSERT_TRUE(again.record->append(entry(3, true)));
    ASSERT_TRUE(again.record->appendAll({entry(4, false), entry(5, true)}));
    // A separate reading record sees the entries written through `again` while `again` is still
    // open. The order is the order of appending, with appendAll's two entries last.
    const auto all = LiveRecord::openForReading(file).record->readAll();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 5U);
    EXPECT_EQ((*all)[4], entry(5, true));
    EXPECT_EQ((*all)[0], entry(1, true));
    EXPECT_EQ((*all)[1], entry(2, false));
    EXPECT_EQ((*all)[2], entry(3, true));
}

TEST_F(LiveRecordTest, EntriesAreNeverRewrittenOrRemoved) {
    auto opened = LiveRecord::openForWriting(file);
    ASSERT_TRUE(opened.record);
    ASSERT_TRUE(opened.record->append(entry(1, false)));
    // These statements come through another connection, so their refusal is enforced by the file,
    // not by LiveRecord's own API.
    EXPECT_NE(runSql(file, "UPDATE entries SET state = '中'", nullptr), SQLITE_OK);
    EXPECT_NE(runSql(file, "DELETE FROM entries", nullptr), SQLITE_OK);
    const auto all = opened.record->readAll();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1U);
    // The one entry is still there with its original hit value, despite the UPDATE that tried to
    // change its state.
    EXPECT_FALSE((*all)[0].hit);
}

TEST_F(LiveRecordTest, SeveralProgramsShareTheFile) {
    // Each writer has its own connection, as separate programs do; none of the entries is lost.
    constexpr int kWriters = 3;
    constexpr int kEach = 100;
    // Creates the file once before any thread starts, so every writer opens an existing record.
    ASSERT_TRUE(LiveRecord::openForWriting(file).record);
    std::vector<std::thread> writers;
    std::atomic<int> failures = 0;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            auto opened = LiveRecord::openForWriting(file);
            if (!opened.record) {
                // A writer that cannot open counts all its appends as failures, so any failed open
                // still shows in the total.
                failures += kEach;
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                // w * kEach + i keeps every entry distinct across writers; for example writer 2, i
                // = 5 gives entry 205.
                if (!opened.record->append(entry(w * kEach + i, i % 3 == 0))) {
                    ++failures;
                }
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failures, 0);
    const auto all = LiveRecord::openForReading(file).record->readAll();
    ASSERT_TRUE(all);
    // 3 writers × 100 appends = 300 entries, all of them present.
    EXPECT_EQ(all->size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(LiveRecordTest, ABadFileIsKeptAsideAndANewRecordStarted) {
    // Builds a file that still opens as a database but whose entries are corrupted, so the damage
    // only shows when pages are read.
    const auto damage = [&](const std::filesystem::path& path) {
        // A record of many entries whose pages past the header are overwritten.
        {
            auto opened = LiveRecord::openForWriting(path);
            for (int i = 0; i < 400; ++i) {
                opened.record->append(entry(i, true));
            }
        }
        // TRUNCATE moves everything from the -wal file into the main file. Without it, entries
        // could sit only in the -wal file, and the byte overwrite below would not reach them.
        runSql(path, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr);
        std::string bytes = fileBytes(path);
        // Leaves the first 4196 bytes untouched and changes every seventh byte after them. For an
        // 8192-byte file that is 4196, 4203, … 8186.
        for (std::size_t i = 4096 + 100; i < bytes.size(); i += 7) {
            bytes[i] = static_cast<char>(0xA5);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    const std::array<std::pair<const char*, std::function<void(const std::filesystem::path&)>>, 3>
        cases{{{"not a database",
                [](const std::filesystem::path& path) {
                    // 5000 bytes of one letter, with no SQLite header at all.
                    std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
                }},
               {"another program's database",
                [](const std::filesystem::path& path) {
                    // A valid SQLite database whose only table is not the record's.
                    runSql(path, "CREATE TABLE notes (text TEXT)", nullptr);
                }},
               {"damaged record", damage}}};
    for (const auto& [what, make] : cases) {
        // Each case gets its own folder, so the count of moved-aside files below concerns only
        // that case.
        testing::TemporaryFolder place;
        const std::filesystem::path path = place.path / "live-record.sqlite3";
        make(path);
        // Snapshot taken before opening, to compare against the moved-aside copy.
        const std::string before = fileBytes(path);

        auto opened = LiveRecord::openForWriting(path);
        ASSERT_TRUE(opened.record) << what << ": " << opened.notice;
        EXPECT_NE(opened.notice.find("已另存为"), std::string::npos) << what << opened.notice;
        std::vector<std::filesystem::path> aside;
        for (const auto& item : std::filesystem::directory_iterator(place.path)) {
            // The -wal and -shm companions of the moved file are excluded, so exactly one aside
            // file is expected.
            if (item.path().filename().string().starts_with("live-record.sqlite3.bad-") &&
                !item.path().string().ends_with("-wal") &&
                !item.path().string().ends_with("-shm")) {
                aside.push_back(item.path());
            }
        }
        ASSERT_EQ(aside.size(), 1U) << what;
        EXPECT_EQ(fileBytes(aside[0]), before) << what << ": kept as it was";
        EXPECT_TRUE(opened.record->append(entry(1, true))) << what;
        // The fresh record at the original path starts empty: one append gives exactly one entry.
        EXPECT_EQ(opened.record->readAll()->size(), 1U) << what;
    }
}

TEST_F(LiveRecordTest, AnErrorThatIsNoDamageKeepsTheFileWhereItIs) {
    // A record SQLite reads well but whose table is not the one this program writes: the query
    // fails with a plain SQLITE_ERROR, which says nothing about the file being damaged.
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(
        runSql(file, "CREATE TABLE entries (id INTEGER PRIMARY KEY, made_at INTEGER)", nullptr),
        SQLITE_OK);
    // The application_id is the same value a new record gets, so the file is not mistaken for
    // another program's; only the table shape differs.
    ASSERT_EQ(runSql(file, "PRAGMA application_id = 1347105072", nullptr), SQLITE_OK);  // "PK10"
    ASSERT_EQ(runSql(file, "INSERT INTO entries (made_at) VALUES (1)", nullptr), SQLITE_OK);
    const std::string before = fileBytes(file);

    // Constructing the recorder opens the file at once; a failed open leaves record() null and
    // keeps the notice for takeNotice.
    LiveRecorder recorder(file);
    EXPECT_EQ(recorder.record(), nullptr);
    const std::string notice = recorder.takeNotice();
    EXPECT_NE(notice.find("无法打开实测记录文件"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("已另存为"), std::string::npos) << notice;
    // No file named with ".bad-" appears, so nothing was moved aside.
    for (const auto& item : std::filesystem::directory_iterator(file.parent_path())) {
        EXPECT_EQ(item.path().filename().string().find(".bad-"), std::string::npos) << item.path();
    }
    EXPECT_TRUE(fileBytes(file) == before) << "left as it was";
    // An empty settled entry makes the recorder try the file again; that try fails the same way
    // but does not queue the notice a second time.
    recorder.entrySettled(SettledEntry{});
    EXPECT_TRUE(recorder.takeNotice().empty()) << "said once";

    // Once the file can be used, the next entry is kept.
    std::filesystem::remove(file);
    SettledEntry settled;
    settled.planName = "冠军单双";
    settled.entry = {101, 102, EntryState::Hit, "单", 101, "1,2,3,4,5,6,7,8,9,10", 77};
    recorder.entrySettled(settled);
    ASSERT_NE(recorder.record(), nullptr);
    EXPECT_EQ(recorder.record()->readAll()->size(), 1U);
    EXPECT_TRUE(recorder.takeNotice().empty());
}

TEST_F(LiveRecordTest, AFileThatCannotBeOpenedLeavesNoRecordAndOneNotice) {
    // A folder at the file's path makes every open fail without the file being damaged, so the
    // recorder neither moves it nor keeps a record.
    std::filesystem::create_directories(file);  // a folder where the file should be
    LiveRecorder recorder(file);
    EXPECT_EQ(recorder.record(), nullptr);
    const std::string notice = recorder.takeNotice();
    EXPECT_NE(notice.find("无法打开实测记录文件"), std::string::npos) << notice;
    EXPECT_TRUE(recorder.takeNotice().empty()) << "said once";
    EXPECT_TRUE(std::filesystem::is_directory(file)) << "nothing moved";
    SettledEntry settled;
    settled.entry.madeAt = 1;
    recorder.entrySettled(settled);  // goes nowhere, without failing
    EXPECT_TRUE(recorder.takeNotice().empty());

    // Opening for reading a path that does not exist gives no record rather than creating one.
    EXPECT_EQ(LiveRecord::openForReading(folder.path / "none").record, nullptr);
}

TEST_F(LiveRecordTest, TheRecorderWritesEachSettledEntry) {
    LiveRecorder recorder(file);
    ASSERT_NE(recorder.record(), nullptr);
    SettledEntry settled;
    settled.planName = "冠军单双";
    settled.span = 2;
    // The braces fill firstPeriod 101, lastPeriod 102, state Miss, forecast, resultPeriod 102,
    // resultNumbers and madeAt 77, in that order; the checks below show how each maps into a
    // LiveRecordEntry, with Miss becoming hit false.
    settled.entry = {101, 102, EntryState::Miss, "双", 102, "1,2,3,4,5,6,7,8,9,10", 77};
    settled.settledAt = 99;
    recorder.entrySettled(settled);
    const auto all = recorder.record()->readAll();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1U);
    const LiveRecordEntry& e = (*all)[0];
    EXPECT_EQ(e.madeAt, 77);
    EXPECT_EQ(e.planType, "冠军单双");
    EXPECT_EQ(e.span, 2);
    EXPECT_EQ(e.firstPeriod, 101);
    EXPECT_EQ(e.lastPeriod, 102);
    EXPECT_EQ(e.forecast, "双");
    EXPECT_FALSE(e.hit);
    EXPECT_EQ(e.resultPeriod, 102);
    EXPECT_EQ(e.resultNumbers, "1,2,3,4,5,6,7,8,9,10");
    EXPECT_EQ(e.settledAt, 99);
}

// A record as the program wrote it before the file carried a version: these statements exactly.
constexpr const char* kUnversionedRecord = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS entries (
  id INTEGER PRIMARY KEY,
  made_at INTEGER NOT NULL,
  plan_type TEXT NOT NULL,
  span INTEGER NOT NULL,
  first_period TEXT NOT NULL,
  last_period TEXT NOT NULL,
  forecast TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('中', '无')),
  result_period TEXT NOT NULL,
  result_numbers TEXT NOT NULL,
  settled_at INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS entries_kept BEFORE UPDATE ON entries
  BEGIN SELECT RAISE(ABORT, 'live record entries are never rewritten'); END;
CREATE TRIGGER IF NOT EXISTS entries_not_removed BEFORE DELETE ON entries
  BEGIN SELECT RAISE(ABORT, 'live record entries are never removed'); END;
PRAGMA application_id = 1347105072;
INSERT INTO entries VALUES
  (1, 1500000000, '冠军单双', 3, '700512', '700514', '单', '中', '700513',
   '03,01,02,04,05,06,07,08,09,10', 1500000600),
  (2, 1500000900, '冠军单双', 1, '20170714601', '20170714601', '双', '无', '20170714601',
   '1,2,3,4,5,6,7,8,9,10', 1500001200),
  (3, 1500001500, '冠军单双', 2, '099', '100', '单', '无', '101', '', 1500001800);
)sql";

// Returns one text value: every row in id order, columns joined by '|', rows joined by newline.
// quote() keeps types apart (text '700512' against integer 700512), so equal strings before and
// after mean no value or type changed. Three rows give two newlines.
constexpr const char* kEveryEntryAsStored =
    "SELECT group_concat(quote(id) || '|' || quote(made_at) || '|' || quote(plan_type) || '|' || "
    "quote(span) || '|' || quote(first_period) || '|' || quote(last_period) || '|' || "
    "quote(forecast) || '|' || quote(state) || '|' || quote(result_period) || '|' || "
    "quote(result_numbers) || '|' || quote(settled_at), char(10)) FROM (SELECT * FROM entries "
    "ORDER BY id)";

// Runs a script of statements on the file through a connection of its own.
int runScript(const std::filesystem::path& file, const char* sql) {
    // sqlite3_exec runs every statement of a script in turn, where runSql prepares only the first.
    sqlite3* db = nullptr;
    int code = sqlite3_open(file.string().c_str(), &db);
    if (code == SQLITE_OK) {
        code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return code;
}

std::string userVersion(const std::filesystem::path& file) {
    std::string version;
    // The value comes back as text; for example "0" for a file that was never stamped.
    EXPECT_EQ(runSql(file, "PRAGMA user_version", &version), SQLITE_OK);
    return version;
}

TEST_F(LiveRecordTest, ARecordWithoutAVersionKeepsEveryEntryAndIsStamped) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(runScript(file, kUnversionedRecord), SQLITE_OK);
    // Version 0 is what SQLite reports for a file whose user_version was never set.
    ASSERT_EQ(userVersion(file), "0");
    std::string before;
    ASSERT_EQ(runSql(file, kEveryEntryAsStored, &before), SQLITE_OK);
    ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 2) << before;

    // Opening the unversioned file must stamp it with version 1 without a notice, and without
    // changing any stored value, as the next comparison shows.
    auto opened = LiveRecord::openForWriting(file);
    ASSERT_TRUE(opened.record) << opened.notice;
    EXPECT_TRUE(opened.notice.empty()) << opened.notice;
    EXPECT_EQ(userVersion(file), "1");
    std::string after;
    ASSERT_EQ(runSql(file, kEveryEntryAsStored, &after), SQLITE_OK);
    EXPECT_EQ(after, before);
    // Still the record it was: read whole, added to, and never rewritten.
    const auto all = opened.record->readAll();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3U);
    // Row 2's result numbers are not zero-padded and row 3's are empty; both are read back as
    // stored.
    EXPECT_EQ((*all)[1].resultNumbers, "1,2,3,4,5,6,7,8,9,10");
    EXPECT_TRUE((*all)[0].hit);
    ASSERT_TRUE(opened.record->append(entry(4, true)));
    // The delete guard is still in force after the stamping.
    EXPECT_NE(runSql(file, "DELETE FROM entries", nullptr), SQLITE_OK);

    // Opened again, nothing more is done to it.
    opened.record.reset();
    // The snapshot is taken again because entry 4 was appended since the last one.
    ASSERT_EQ(runSql(file, kEveryEntryAsStored, &before), SQLITE_OK);
    ASSERT_TRUE(LiveRecord::openForWriting(file).record);
    ASSERT_EQ(runSql(file, kEveryEntryAsStored, &after), SQLITE_OK);
    EXPECT_EQ(after, before);
    EXPECT_EQ(userVersion(file), "1");
}

TEST_F(LiveRecordTest, ANewRecordHasTheCurrentVersion) {
    ASSERT_TRUE(LiveRecord::openForWriting(file).record);
    EXPECT_EQ(userVersion(file), "1");
    std::string appId;
    ASSERT_EQ(runSql(file, "PRAGMA application_id", &appId), SQLITE_OK);
    // Same application_id as the unversioned script sets, so both kinds of file are recognised as
    // this program's.
    EXPECT_EQ(appId, "1347105072");
}

TEST_F(LiveRecordTest, ARecordOfANewerProgramIsNeitherWrittenNorMoved) {
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(runScript(file, kUnversionedRecord), SQLITE_OK);
    // Version 2 is above the 1 this program writes, so the file counts as a newer program's
    // record.
    ASSERT_EQ(runSql(file, "PRAGMA user_version = 2", nullptr), SQLITE_OK);
    // Checkpointing first puts the version change into the main file, so the byte snapshot covers
    // everything.
    ASSERT_EQ(runSql(file, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr), SQLITE_OK);
    const std::string before = fileBytes(file);

    LiveRecorder recorder(file);
    EXPECT_EQ(recorder.record(), nullptr);
    const std::string notice = recorder.takeNotice();
    EXPECT_NE(notice.find("无法打开实测记录文件"), std::string::npos) << notice;
    EXPECT_NE(notice.find("newer program"), std::string::npos) << notice;
    recorder.entrySettled(SettledEntry{});  // tries the file again
    EXPECT_EQ(recorder.record(), nullptr);

    // Reading is refused too, with the same reason in its notice.
    const auto read = LiveRecord::openForReading(file);
    EXPECT_EQ(read.record, nullptr);
    EXPECT_NE(read.notice.find("newer program"), std::string::npos) << read.notice;

    for (const auto& item : std::filesystem::directory_iterator(file.parent_path())) {
        EXPECT_EQ(item.path().filename().string().find(".bad-"), std::string::npos) << item.path();
    }
    EXPECT_TRUE(fileBytes(file) == before) << "left as it was";
    EXPECT_EQ(userVersion(file), "2");
}

TEST(LiveRecordPath, UnderXdgDataHomeInTheProductFolder) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string saved = savedData != nullptr ? savedData : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(defaultLiveRecordPath("产品").string(), "/data/home/产品/live-record.sqlite3");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root", 1);
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(defaultLiveRecordPath("p").string(), home + "/.local/share/p/live-record.sqlite3");
    // The previous XDG_DATA_HOME is restored, or removed if it was unset, so later tests see the
    // environment as it was.
    if (savedData != nullptr) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

}  // namespace
}  // namespace pk10
