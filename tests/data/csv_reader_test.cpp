// The streaming reader: quoting, line ends, byte order mark, records that
// span buffer refills, seeking back, and the location of errors.
#include <gtest/gtest.h>

#include "kiv/data/csv_reader.h"
#include "kiv/data/error.h"
#include "tests/support/files.h"

using namespace kiv::data;
using kivtest::TempDir;

namespace {

// Copies each field of every record into a string, calling next() until it returns false; the
// block argument sets the reader's buffer size, so a small value forces records to cross buffer
// refills.
std::vector<std::vector<std::string>> read_all(const std::string& path, char delim = ',',
                                               size_t block = 1 << 20) {
    CsvReader r(path, delim, block);
    std::vector<std::vector<std::string>> out;
    while (r.next()) {
        std::vector<std::string> row;
        for (auto f : r.fields()) row.emplace_back(f);
        out.push_back(row);
    }
    return out;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace

TEST(CsvReader, QuotingLineEndsAndBom) {
    // The expected rows show the rules: empty lines are dropped, a leading byte order mark is not
    // part of the first field, a quote inside an unquoted field is kept as text, and a lone CR
    // ends a record, while inside quotes it is read back as "\n" (case "cr alone": "x\ry" gives
    // "x\ny").
    struct Case { const char* name; std::string text; Rows rows; } cases[] = {
        {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"no final newline", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"bom", "\xEF\xBB\xBF" "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"empty fields", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
        {"quoted comma", "a,b\n\"x,y\",2\n", {{"a", "b"}, {"x,y", "2"}}},
        {"doubled quotes", "a,b\n\"say \"\"hi\"\"\",\"\"\"\"\n", {{"a", "b"}, {"say \"hi\"", "\""}}},
        {"line break in quotes", "a,b\n\"one\ntwo\",2\n3,4\n", {{"a", "b"}, {"one\ntwo", "2"}, {"3", "4"}}},
        {"crlf in quotes", "a,b\r\n\"one\r\ntwo\",2\r\n", {{"a", "b"}, {"one\r\ntwo", "2"}}},
        {"quoted then crlf", "a\r\n\"x\"\r\n", {{"a"}, {"x"}}},
        {"quoted at eof", "a\n\"x\"", {{"a"}, {"x"}}},
        {"empty lines skipped", "a\n\n1\r\n\r\n2\n\n", {{"a"}, {"1"}, {"2"}}},
        {"utf-8", "n\xC3\xA4me\n\xE2\x89\xA5" "85\n", {{"n\xC3\xA4me"}, {"\xE2\x89\xA5" "85"}}},
        {"quote inside unquoted", "a\nx\"y\n", {{"a"}, {"x\"y"}}},
        {"cr alone", "a,b\r1,2\r\"x\ry\",4\r", {{"a", "b"}, {"1", "2"}, {"x\ny", "4"}}},
        {"cr alone, bom", "\xEF\xBB\xBF" "a\r1\r2", {{"a"}, {"1"}, {"2"}}},
    };
    TempDir dir;
    for (auto& c : cases) {
        std::string p = dir.write("t.csv", c.text);
        // With a 3-byte block, the 3-byte byte order mark alone fills the first buffer.
        EXPECT_EQ(read_all(p), c.rows) << c.name;
        // The same through a tiny buffer: every record spans refills.
        EXPECT_EQ(read_all(p, ',', 3), c.rows) << c.name << " (small buffer)";
    }
}

// Short records, several to a 16-byte stretch, mixing quoted and plain
// fields and line ends, read with blocks of several sizes: the fields are
// those written, whatever follows a record's line end in the buffer.
TEST(CsvReader, ShortRecordsWithQuotesNearby) {
    std::string text;
    Rows rows;
    // The 300 records cycle through six shapes; shape 5 opens a quoted field with a line break, so
    // its record spans two lines, and shape 2 ends with CRLF after a doubled quote.
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 6) {
        case 0: text += n + "\n"; rows.push_back({n}); break;
        case 1: text += n + ",\"" + n + "\"\n"; rows.push_back({n, n}); break;
        case 2: text += "\"a\"\"" + n + "\",,b\r\n"; rows.push_back({"a\"" + n, "", "b"}); break;
        case 3: text += ",\n"; rows.push_back({"", ""}); break;
        case 4: text += n + ",a long field without quotes," + n + "\n"; rows.push_back({n, "a long field without quotes", n}); break;
        default: text += "\"\n" + n + "\"\n"; rows.push_back({"\n" + n}); break;
        }
    }
    TempDir dir;
    const std::string p = dir.write("t.csv", text);
    // Blocks of 64 and 97 bytes cut the records at shifting places; the 1 << 20 block holds the
    // whole file in one read.
    for (size_t block : {size_t(64), size_t(97), size_t(1) << 20})
        EXPECT_EQ(read_all(p, ',', block), rows) << "block " << block;
}

TEST(CsvReader, TabSeparated) {
    TempDir dir;
    // With a tab delimiter the comma in "1,5" is plain data, and quotes still protect a tab.
    std::string p = dir.write("t.tsv", "a\tb\n1,5\t\"x\ty\"\n");
    EXPECT_EQ(read_all(p, '\t'), (Rows{{"a", "b"}, {"1,5", "x\ty"}}));
}

TEST(CsvReader, LinesOffsetsAndSeek) {
    TempDir dir;
    std::string p = dir.write("t.csv", "a,b\n1,\"x\ny\"\n\n2,z\n3,w\n");
    // A 4-byte block makes the quoted line break and the empty line fall across refills.
    CsvReader r(p, ',', 4);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.line(), 1);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.line(), 2);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.line(), 5);  // after the quoted line break and the empty line
    // The offset is taken while "2,z" is the current record; seek() takes it together with the
    // line number to restore, and the next call to next() reads that same record again.
    uint64_t off = r.offset();
    EXPECT_EQ(r[1], "z");
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.line(), 6);
    EXPECT_FALSE(r.next());
    r.seek(off, 5);
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r[0], "2");
    EXPECT_EQ(r.line(), 5);
    // Seeking back to a record with doubled quotes reads it unchanged.
    std::string q = dir.write("q.csv", "a\n\"x\"\"y\"\nz\n");
    CsvReader r2(q, ',');
    r2.next();
    r2.next();
    uint64_t qoff = r2.offset();
    EXPECT_EQ(r2[0], "x\"y");
    r2.next();
    r2.seek(qoff, 2);
    r2.next();
    EXPECT_EQ(r2[0], "x\"y");
}

TEST(CsvReader, ErrorsNameFileLineAndColumn) {
    struct Case { const char* name; std::string text; long line, column; const char* what; } cases[] = {
        {"unterminated", "a,b\n1,\"open\n2,3\n", 2, 3, "not closed"},
        {"text after quote", "a,b\n1,\"x\"y\n", 2, 6, "after the closing quote"},
        {"nul byte", std::string("a,b\n1,2\n3,x\0y\n", 14), 3, 4, "not a text file: it holds a NUL byte"},
        {"nul byte after refills",
         [] {
             std::string t = "a\n";
             for (int i = 0; i < 40; ++i) t += "1\n";
             return t + "x" + std::string(1, '\0') + "\n";
         }(),
         42, 2, "NUL byte"},
        {"utf-16", std::string("a\0,\0b\0\n\0", 8), 1, 2, "not a text file"},
        {"gzip", std::string("\x1F\x8B\x08\0\0\0", 6), 0, 0, "not a text file: it is compressed (gzip)"},
        {"zip", "PK\x03\x04rest", 0, 0, "compressed (zip)"},
    };
    TempDir dir;
    for (auto& c : cases) {
        std::string p = dir.write("bad.csv", c.text);
        try {
            read_all(p, ',', 64);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const DataError& e) {
            EXPECT_EQ(e.file(), p) << c.name;
            EXPECT_EQ(e.line(), c.line) << c.name;
            EXPECT_EQ(e.column(), c.column) << c.name;
            // Only part of the message is checked, so the wording around that text can vary.
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

TEST(CsvReader, MissingFileIsAnError) {
    // The error is thrown by the constructor itself, before any call to next().
    EXPECT_THROW(CsvReader("/nonexistent/x.csv", ','), DataError);
}
