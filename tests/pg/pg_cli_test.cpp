// Whole programs against a PostgreSQL server (tests/pg/with_server.sh starts
// one and sets KIV_PG): tables and views read as data sets give the same
// results.json as the same rows read from CSV, whether the server sums the
// study data or every row is read; NULLs, labels from column comments, BY
// order on the server, WHERE= pushed into the query, and the errors.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/cli/run_helpers.h"

namespace {

namespace fs = std::filesystem;

// Returns the connection string from KIV_PG, or an empty string when the variable is unset;
// PgEnvironment checks for that empty string before anything tries to connect.
std::string conninfo() {
    const char* c = std::getenv("KIV_PG");
    return c != nullptr ? c : "";
}

// The test database: each test's tables in a schema of their own would be
// tidier, but the tables are read-only after SetUp and shared.
class Db {
public:
    // Connects at once. Only on success are server messages below WARNING silenced, so that the
    // NOTICE from DROP TABLE IF EXISTS on a missing table does not clutter the output.
    Db() : pg_(PQconnectdb(conninfo().c_str())) {
        if (ok()) PQclear(PQexec(pg_, "SET client_min_messages = warning"));
    }
    // PQfinish also frees the connection object of a failed connect, so it runs whether or not
    // ok() held.
    ~Db() { PQfinish(pg_); }
    bool ok() const { return PQstatus(pg_) == CONNECTION_OK; }
    std::string error() const { return PQerrorMessage(pg_); }
    // Accepts either a command or a query result, so one call can run a SELECT or several
    // statements in one string. A failure is a non-fatal EXPECT that prints the SQL and the
    // server's message, and the test goes on.
    void exec(const std::string& sql) {
        PGresult* r = PQexec(pg_, sql.c_str());
        const ExecStatusType s = PQresultStatus(r);
        EXPECT_TRUE(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) << sql << "\n" << PQresultErrorMessage(r);
        PQclear(r);
    }
    // Creates a table and loads CSV text (with a header line) into it.
    void load(const std::string& name, const std::string& columns, const std::string& csv) {
        // CASCADE also drops views built on the table (north_v and broken_v on mortality), so
        // SetUp can run again against a database that already has them.
        exec("DROP TABLE IF EXISTS " + name + " CASCADE");
        exec("CREATE TABLE " + name + " (" + columns + ")");
        // COPY ... FROM STDIN puts the connection into copy-in mode; HEADER true makes the server
        // skip the CSV's first line, so the text must start with a header.
        PGresult* r = PQexec(pg_, ("COPY " + name + " FROM STDIN (FORMAT csv, HEADER true)").c_str());
        // A failed ASSERT only returns from load; the caller goes on with whatever the table
        // holds.
        ASSERT_EQ(PQresultStatus(r), PGRES_COPY_IN) << PQresultErrorMessage(r);
        PQclear(r);
        // The whole CSV is sent as one chunk; 1 means libpq queued it.
        ASSERT_EQ(PQputCopyData(pg_, csv.data(), int(csv.size())), 1);
        // A null error message ends the copy normally instead of aborting it.
        ASSERT_EQ(PQputCopyEnd(pg_, nullptr), 1);
        // The COPY's own result comes only after the end is sent; the loop that follows drains any
        // further results so the connection is ready for the next command.
        r = PQgetResult(pg_);
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << name << ": " << PQresultErrorMessage(r);
        PQclear(r);
        while ((r = PQgetResult(pg_)) != nullptr) PQclear(r);
    }

private:
    // Owned by this Db and closed in the destructor.
    PGconn* pg_;
};

// Reads a file from the examples folder whose path KIV_EXAMPLES_DIR gives at compile time.
std::string example(const std::string& file) { return clitest::read_file(fs::path(KIV_EXAMPLES_DIR) / file); }

// The example data with labels only: a database has no value formats, so
// the CSV side has the column comments as its schema's labels.
const char* const kMortalityColumns =
    "year integer, region text, agegrp integer, sex varchar(1), deaths integer, pyears bigint, age integer";
// Three statements in one string, sent by a single exec call, which PQexec runs in turn.
const char* const kMortalityComments =
    "COMMENT ON COLUMN mortality.agegrp IS 'Age group (years)';"
    "COMMENT ON COLUMN mortality.deaths IS 'Deaths';"
    "COMMENT ON COLUMN mortality.pyears IS 'Person-years';";
// Gives the CSV side the same labels as the column comments, so both sides' results.json can match
// byte for byte.
const char* const kMortalitySchema =
    R"j({"variables": {"agegrp": {"label": "Age group (years)"}, "deaths": {"label": "Deaths"},)j"
    R"j( "pyears": {"label": "Person-years"}}})j";

// Rows with NULLs: a missing count, a missing stratum, a missing and an
// empty GROUP value; in the CSV the same rows have empty fields.
const char* const kHoles =
    "year,region,agegrp,deaths,pyears\n"
    "2019,North,1,10,1000\n2019,North,2,,2000\n2019,North,,5,500\n2019,North,2,20,2000\n"
    "2019,South,1,12,1500\n2019,South,2,30,2500\n2019,,1,7,700\n2019,\"\",2,9,900\n"
    "2020,North,1,11,1100\n2020,North,2,25,2100\n2020,South,1,13,1300\n2020,South,2,33,2300\n";

// Runs once before all tests and builds the tables and views they share; tests that need other
// tables load them through their own Db.
class PgEnvironment : public ::testing::Environment {
public:
    // Order matters: mortality must exist before its comments and the views over it, and
    // zero_total is loaded before its row is changed.
    void SetUp() override {
        // Without KIV_PG, Db would connect with an empty connection string, so the setup stops
        // here with a hint instead.
        ASSERT_FALSE(conninfo().empty()) << "KIV_PG is not set: run the tests through tests/pg/with_server.sh";
        Db db;
        ASSERT_TRUE(db.ok()) << db.error();
        db.load("mortality", kMortalityColumns, example("mortality.csv"));
        db.exec(kMortalityComments);
        db.load("national", "agegrp integer, sex text, deaths integer, pyears bigint", example("national.csv"));
        db.load("us2000std", "agegrp integer, age text, stdpop integer", example("us2000std.csv"));
        // Keeps the Northshire rows of every year plus all 2019 rows; the CSV side builds
        // north_v.csv with the same filter.
        db.exec("CREATE VIEW north_v AS SELECT * FROM mortality WHERE region = 'Northshire' OR year = 2019");
        // year - year is always 0, so the server fails with a division by zero once it computes
        // deaths; the error test reads this view.
        db.exec("CREATE VIEW broken_v AS SELECT year, region, agegrp, sex, deaths / (year - year) AS deaths, pyears "
                "FROM mortality");
        db.load("holes", "year integer, region text, agegrp integer, deaths integer, pyears integer", kHoles);
        // The example data with one zero person-time: a row check that fires.
        db.load("zero_total", kMortalityColumns, example("mortality.csv"));
        // Sets one row's person-years to 0, so the TOTAL= check rejects that row.
        db.exec("UPDATE zero_total SET pyears = 0 WHERE year = 2019 AND region = 'Southvale' AND agegrp = 3 AND sex = 'M'");
    }
};
// Registered at namespace scope during static initialisation, so gtest runs the environment's
// SetUp before any test; gtest takes ownership of the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

// results stays empty when a run wrote no results.json.
struct Output {
    clitest::Run run;
    std::string results;   // results.json
};

// Runs `step` with library REG: the server's database, or a folder of CSV files.
Output run(const std::string& step, const std::vector<std::pair<std::string, std::string>>& csv = {},
           const std::string& args = "") {
    // Each run gets a fresh directory, so the outputs of one run never mix with another's.
    const fs::path dir = clitest::temp_dir();
    // By default REG is the server. Any CSV files switch REG to the "csv" folder written under the
    // run's directory, so the same step reads either source.
    std::string libname = "libname reg postgres \"" + conninfo() + "\";\n";
    if (!csv.empty()) {
        fs::create_directories(dir / "csv");
        for (const auto& [name, text] : csv) clitest::write_file(dir / "csv" / name, text);
        libname = "libname reg \"csv\";\n";
    }
    Output o;
    // Graphics are always off; args adds options such as "--option SERVERSUMS=NO".
    o.run = clitest::run_kiv(libname + step, "--no-graphics " + args, dir);
    const fs::path results = dir / "out" / "results.json";
    if (fs::exists(results)) o.results = clitest::read_file(results);
    return o;
}

// The log says which of these two ways the data was read, and the tests look for these phrases.
const std::string kSums = "summed on the PostgreSQL server";
const std::string kRows = "read row by row from PostgreSQL";

// A direct standardisation by year with an effect, and the reference data from us2000std.
const char* const kDirect =
    "proc velmora data=reg.mortality refdata=reg.us2000std method=direct cl=gamma effect;\n"
    "   population group=region event=deaths total=pyears;\n   reference total=stdpop;\n"
    "   strata agegrp / stats effect;\n   by year;\nrun;\n";
// An indirect standardisation by year and region, with national as the reference.
const char* const kIndirect =
    "proc velmora data=reg.mortality refdata=reg.national method=indirect cl=poisson;\n"
    "   population event=deaths total=pyears;\n   reference event=deaths total=pyears;\n"
    "   strata agegrp sex / smr;\n   by year region;\nrun;\n";
// A Mantel-Haenszel ratio with Southvale as the exposed group.
const char* const kMh =
    "proc velmora data=reg.mortality method=mh(af) effect=ratio;\n"
    "   population group(exposed='Southvale') =region event=deaths total=pyears;\n"
    "   strata agegrp sex / effect;\n   by year;\nrun;\n";

// The CSV library matching the server tables; the us2000std schema makes age character, as the
// table's age column is text.
std::vector<std::pair<std::string, std::string>> example_csv() {
    return {{"mortality.csv", example("mortality.csv")},
            {"mortality.schema.json", kMortalitySchema},
            {"national.csv", example("national.csv")},
            {"us2000std.csv", example("us2000std.csv")},
            {"us2000std.schema.json", R"({"variables": {"age": {"type": "character"}}})"}};
}

// Each program must give the same results.json from CSV, from server sums and from rows read one
// by one.
TEST(PostgresCli, TablesGiveTheResultsOfTheSameRowsFromCsvSummedOrNot) {
    // The variants are built by replacing text in the base programs: 13 is the length of
    // "reg.mortality" and 7 that of "by year".
    const struct {
        const char* name;
        std::string step;
    } cases[] = {
        {"direct", kDirect},
        {"indirect", kIndirect},
        {"mh", kMh},
        {"descending", std::string(kMh).replace(std::string(kMh).find("by year"), 7, "by descending year")},
        {"where", std::string(kMh).replace(std::string(kMh).find("reg.mortality"), 13,
                                           "reg.mortality(where=(agegrp > 2 and sex in ('F' 'M') or agegrp = .))")},
        {"view", std::string(kIndirect).replace(std::string(kIndirect).find("reg.mortality"), 13, "reg.north_v")},
    };
    // The rows of the example data that `keep` keeps, as CSV text.
    auto rows_of = [](auto keep) {
        // Keeps the header, then every line that keep accepts, each line with its newline.
        const std::string all = example("mortality.csv");
        // at starts just past the header's newline.
        size_t at = all.find('\n') + 1;
        std::string out = all.substr(0, at);
        while (at < all.size()) {
            const size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end - at + 1);
            if (keep(line)) out += line;
            at = end + 1;
        }
        return out;
    };
    // north_v.csv holds the rows the view keeps: lines naming Northshire or starting with "2019,".
    auto csv = example_csv();
    csv.push_back({"north_v.csv", rows_of([](const std::string& l) {
                       return l.find("Northshire") != std::string::npos || l.rfind("2019,", 0) == 0;
                   })});
    // BY DESCENDING year: the file has 2020 first.
    auto descending = example_csv();
    // The second part drops its header by cutting at the header's length, so the file has one
    // header followed by the 2020 rows, then the 2019 rows.
    descending[0].second = rows_of([](const std::string& l) { return l.rfind("2020,", 0) == 0; }) +
                           rows_of([](const std::string& l) { return l.rfind("2019,", 0) == 0; }).substr(
                               example("mortality.csv").find('\n') + 1);
    // Three runs per case: from files, summed on the server, and read row by row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the descending case needs the file reordered, since a file must already be in BY
        // order, while the server orders the rows itself.
        const Output from_csv = run(c.step, std::string(c.name) == "descending" ? descending : csv);
        ASSERT_EQ(from_csv.run.status, 0) << from_csv.run.log;
        const Output summed = run(c.step);
        // SERVERSUMS=NO makes the library read every row instead of fetching sums.
        const Output rows = run(c.step, {}, "--option SERVERSUMS=NO");
        ASSERT_EQ(summed.run.status, 0) << summed.run.log;
        EXPECT_EQ(summed.results, from_csv.results);
        EXPECT_EQ(rows.results, from_csv.results);
        // The summed run must say so in its log. The row-by-row run must not say it, and must say
        // it read rows.
        EXPECT_NE(summed.run.log.find(kSums), std::string::npos) << summed.run.log;
        EXPECT_EQ(rows.run.log.find(kSums), std::string::npos) << rows.run.log;
        EXPECT_NE(rows.run.log.find(kRows), std::string::npos) << rows.run.log;
    }
    // The labels are the column comments.
    const Output summed = run(kDirect);
    EXPECT_NE(summed.results.find("Age group (years)"), std::string::npos);
    // The study data summed: 2 years x 2 regions x 11 age groups of 88 rows.
    EXPECT_NE(summed.run.log.find("44 rows of sums fetched for 88 rows"), std::string::npos) << summed.run.log;
}

// The holes table and holes.csv hold the same rows, with NULLs on the server and empty fields in
// the file.
TEST(PostgresCli, NullsAreMissingValuesAsEmptyCsvFields) {
    const std::string step =
        "proc velmora data=reg.holes method=mh;\n"
        "   population group=region event=deaths total=pyears;\n   strata agegrp;\n   by year;\nrun;\n";
    // The file run is the reference, and it must succeed before the server runs are compared with
    // it.
    const Output from_csv = run(step, {{"holes.csv", kHoles}});
    ASSERT_EQ(from_csv.run.status, 0) << from_csv.run.log;
    const Output summed = run(step), rows = run(step, {}, "--option SERVERSUMS=NO");
    EXPECT_EQ(summed.results, from_csv.results);
    EXPECT_EQ(rows.results, from_csv.results);
    EXPECT_NE(summed.run.log.find(kSums), std::string::npos) << summed.run.log;
    // STRATA / MISSING keeps the row with the NULL stratum.
    const std::string missing = std::string(step).replace(step.find("strata agegrp;"), 14, "strata agegrp / missing;");
    EXPECT_EQ(run(missing).results, run(missing, {{"holes.csv", kHoles}}).results);
}

// Both server paths must reject the same row with the same message.
TEST(PostgresCli, AZeroTotalIsReportedAlikeSummedOrNot) {
    const std::string step = std::string(kMh).replace(std::string(kMh).find("reg.mortality"), 13, "reg.zero_total");
    const Output summed = run(step), rows = run(step, {}, "--option SERVERSUMS=NO");
    // Status 2 means the run reported an error, yet results.json is still written and must hold
    // the TOTAL= message.
    EXPECT_EQ(summed.run.status, 2) << summed.run.log;
    EXPECT_EQ(summed.results, rows.results);
    EXPECT_NE(summed.results.find("TOTAL="), std::string::npos) << summed.results;
    EXPECT_NE(summed.run.log.find("TOTAL= value that is not positive"), std::string::npos) << summed.run.log;
}

// With NOTSORTED, each run of equal years is its own BY group, in the table's order (2020, 2019,
// 2021).
TEST(PostgresCli, NotsortedTakesTheRowsInTheTablesOrder) {
    // Years out of order, each a run of rows.
    const std::string rows =
        "year,region,agegrp,deaths,pyears\n2020,North,1,10,1000\n2020,South,1,12,1500\n"
        "2019,North,1,11,1100\n2019,South,1,13,1300\n2021,North,1,9,900\n2021,South,1,8,800\n";
    // A local Db loads an extra table; load drops any earlier copy first.
    Db db;
    db.load("runs", "year integer, region text, agegrp integer, deaths integer, pyears integer", rows);
    const std::string step = "proc velmora data=reg.runs method=mh;\n"
                             "   population group=region event=deaths total=pyears;\n   strata agegrp;\n"
                             "   by year notsorted;\nrun;\n";
    const Output from_csv = run(step, {{"runs.csv", rows}}), from_db = run(step);
    ASSERT_EQ(from_db.run.status, 0) << from_db.run.log;
    EXPECT_EQ(from_db.results, from_csv.results);
    // The log must mention BY NOTSORTED, telling this path apart from a sorted read.
    EXPECT_NE(from_db.run.log.find("BY NOTSORTED"), std::string::npos) << from_db.run.log;
    // Sorted BY on the server: the same rows need no sorting by the user.
    const std::string sorted = std::string(step).replace(step.find(" notsorted"), 10, "");
    const Output by_db = run(sorted);
    ASSERT_EQ(by_db.run.status, 0) << by_db.run.log;
    // 2019 must come before 2020 in the results even though the table holds 2020 first.
    EXPECT_LT(by_db.results.find("\"year\": \"2019\""), by_db.results.find("\"year\": \"2020\""));
}

// For each table, the log must give the reason the rows were read one by one instead of summed.
TEST(PostgresCli, RowsAreReadWhenTheOrderOrTheSumsCouldChangeTheResult) {
    // Person-years with fractions: summed in another order, a double can
    // differ in its last bit; ORDER=DATA takes values in the rows' order.
    const std::string rows =
        "year,region,agegrp,deaths,pyears\n2019,South,1,10,1000.1\n2019,North,1,12,1500.7\n"
        "2019,South,1,11,1100.3\n2019,North,2,13,1300.9\n2019,South,2,9,0.1\n2019,North,2,8,800.2\n";
    Db db;
    // float8 person-years cannot be summed on the server without a possible last-bit difference,
    // so the rows are read instead.
    db.load("fractions", "year integer, region text, agegrp integer, deaths integer, pyears float8", rows);
    // The whole-number table could be summed, but ORDER=DATA needs the rows' own order.
    db.load("whole", "year integer, region text, agegrp integer, deaths integer, pyears integer",
            "year,region,agegrp,deaths,pyears\n2019,South,1,10,1000\n2019,North,1,12,1500\n2019,South,2,9,700\n"
            "2019,North,2,8,800\n");
    const struct {
        const char* data;
        const char* group;
        const char* why;
    } cases[] = {
        {"fractions", "group=region", "EVENT= and TOTAL= need columns of an integer type"},
        {"whole", "group(order=data)=region", "ORDER=DATA takes the values in the rows' own order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // The same MH program for each table, with only the data set and the GROUP= option
        // changed.
        const std::string step = std::string("proc velmora data=reg.") + c.data + " method=mh;\n   population " +
                                 c.group + " event=deaths total=pyears;\n   strata agegrp;\n   by year;\nrun;\n";
        const Output from_db = run(step);
        ASSERT_EQ(from_db.run.status, 0) << from_db.run.log;
        EXPECT_NE(from_db.run.log.find(c.why), std::string::npos) << from_db.run.log;
        EXPECT_NE(from_db.run.log.find(kRows), std::string::npos) << from_db.run.log;
    }
    // An unused column with a whole number above 2^53: its warning names the row either way.
    db.load("wide", "year integer, region text, agegrp integer, deaths integer, pyears integer, id bigint",
            "year,region,agegrp,deaths,pyears,id\n2019,South,1,10,1000,1\n2019,North,1,12,1500,9007199254740993\n");
    const std::string wide = "proc velmora data=reg.wide method=mh;\n   population group=region "
                             "event=deaths total=pyears;\n   strata agegrp;\n   by year;\nrun;\n";
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly; the unused id column still
    // draws the warning on both paths.
    const Output summed = run(wide);
    EXPECT_EQ(summed.results, run(wide, {}, "--option SERVERSUMS=NO").results);
    EXPECT_NE(summed.results.find("above 2^53"), std::string::npos) << summed.results;
    EXPECT_NE(summed.run.log.find("a whole number above 2^53"), std::string::npos) << summed.run.log;

    const std::string fractions = "proc velmora data=reg.fractions method=mh;\n   population group=region "
                                  "event=deaths total=pyears;\n   strata agegrp;\n   by year;\nrun;\n";
    // Rows read from float8 columns must give the same results as the same text read from a file.
    EXPECT_EQ(run(fractions).results, run(fractions, {{"fractions.csv", rows}}).results);
}

TEST(PostgresCli, ByOrderOnTheServerIsTheDataSetsOrderWhateverTheCollation) {
    // A linguistic collation sorts a < B < b; the BY check wants bytes: B < a < b.
    Db db;
    // The ICU root collation sorts case-insensitively first, so ORDER BY on g alone would give a,
    // B, b.
    db.load("cased", "g text COLLATE \"und-x-icu\", region text, deaths integer, pyears integer",
            "g,region,deaths,pyears\na,N,1,10\nB,N,2,20\nb,N,3,30\na,S,4,40\nB,S,5,50\nb,S,6,60\n ,S,1,5\n ,N,2,6\n");
    // The file is in byte order: blanks (a space) first, then B, a, b, as the BY check wants.
    const std::string rows = "g,region,deaths,pyears\n ,S,1,5\n ,N,2,6\nB,N,2,20\nB,S,5,50\na,N,1,10\na,S,4,40\nb,N,3,30\nb,S,6,60\n";
    // Both directions must agree between summed and row-by-row runs; only ascending is compared
    // with the file, which is sorted that way.
    for (const char* by : {"g", "descending g"}) {
        SCOPED_TRACE(by);
        const std::string step = std::string("proc velmora data=reg.cased method=mh;\n   population group=region "
                                             "event=deaths total=pyears;\n   by ") + by + ";\nrun;\n";
        const Output summed = run(step), by_row = run(step, {}, "--option SERVERSUMS=NO");
        EXPECT_EQ(summed.run.status, 0) << summed.run.log;
        EXPECT_EQ(by_row.run.status, 0) << by_row.run.log;
        EXPECT_EQ(summed.results, by_row.results);
        if (std::string(by) == "g") {
            EXPECT_EQ(summed.results, run(step, {{"cased.csv", rows}}).results);
        }
    }
}

// Every clause must keep the same rows on the server, summed or not, as in the file.
TEST(PostgresCli, WhereKeepsOnTheServerTheRowsItKeepsInAFile) {
    // One BY group per id; x has a missing value (row 3), name an empty and
    // a NULL one (rows 4 and 5): the server's three-valued logic must not
    // leak into the result, summed or not.
    const std::string rows =
        "id,region,deaths,pyears,x,name\n1,A,10,1000,1,ann\n2,A,20,1000,2,bob\n3,A,30,1000,,cy\n"
        "4,A,40,1000,4,\"\"\n5,A,50,1000,-5.5,\n";
    Db db;
    db.load("opts", "id integer, region text, deaths integer, pyears integer, x float8, name text", rows);
    // The clauses cover missing-value comparisons, NOT over missing values, IN lists, comparisons
    // between columns, a doubled single quote, and a backslash inside a double-quoted string.
    const char* const wheres[] = {
        "x = 2", "x ^= 2", "x < 2", "x <= .", "x > .", "x >= -5.5", "x is missing", "x is not missing",
        "name is missing", "name = ''", "name > 'b'", "name < 'b'", "x in (1, 4)", "name not in ('bob' 'cy')",
        "not (x > 1)", "not (name = 'ann' or x < 2)", "id > 1 and x < 3 or name = 'cy'", "x = id", "x < id",
        "not x ne .", "name ne 'it''s' and name ne \"a\\\"",
    };
    // ref.csv mirrors the ref table so that the direct method has a reference on both sides.
    const std::vector<std::pair<std::string, std::string>> csv = {{"opts.csv", rows}, {"ref.csv", "region,stdpop\nA,1000\n"}};
    db.load("ref", "region text, stdpop integer", "region,stdpop\nA,1000\n");
    for (const char* where : wheres) {
        SCOPED_TRACE(where);
        const std::string step = std::string("proc velmora data=reg.opts(where=(") + where +
                                 ")) refdata=reg.ref method=direct;\n   population event=deaths total=pyears;\n"
                                 "   reference total=stdpop;\n   strata region;\n   by id;\nrun;\n";
        // Three runs per clause, each in its own directory.
        const Output from_csv = run(step, csv), summed = run(step), by_row = run(step, {}, "--option SERVERSUMS=NO");
        EXPECT_EQ(summed.results, from_csv.results) << summed.run.log;
        EXPECT_EQ(by_row.results, from_csv.results) << by_row.run.log;
        // The phrase followed by a colon must appear, so the summed path, not the row path, was
        // taken.
        EXPECT_NE(summed.run.log.find(kSums + ":"), std::string::npos) << summed.run.log;
    }
    // No row kept: the same warning either way (the file's, naming its path, differs).
    const std::string none = "proc velmora data=reg.opts(where=(x > 100)) refdata=reg.ref method=direct;\n"
                             "   population event=deaths total=pyears;\n   reference total=stdpop;\n"
                             "   strata region;\n   by id;\nrun;\n";
    // A clause that keeps no row must give the same warning on both server paths.
    const Output summed = run(none), by_row = run(none, {}, "--option SERVERSUMS=NO");
    EXPECT_EQ(summed.results, by_row.results);
    EXPECT_NE(summed.results.find("data set REG.OPTS has no rows"), std::string::npos) << summed.results;
}

// Each case must end with status 2 and the expected message, and the password s3cret must appear
// in neither the console log nor log.txt.
TEST(PostgresCli, ErrorsNameTheLibraryAndMemberAndHideThePassword) {
    const struct {
        const char* name;
        std::string program;
        const char* message;
    } cases[] = {
        {"unknown member", "libname reg postgres \"" + conninfo() + "\";\n" + std::string(kMh).replace(std::string(kMh).find("reg.mortality"), 13, "reg.nosuch"),
         "data set REG.NOSUCH does not exist: library REG has no table or view named nosuch"},
        {"refused", "libname reg postgres \"host=/nonexistent/socket dbname=x user=kiv password=s3cret\";\n" + std::string(kMh),
         "data set REG.MORTALITY (library REG, PostgreSQL"},
        {"unreadable", "libname reg postgres \"dbname=x password=s3cret port\";\n" + std::string(kMh),
         "the connection string is not one libpq can read"},
        {"query", "libname reg postgres \"" + conninfo() + "\";\n" + std::string(kMh).replace(std::string(kMh).find("reg.mortality"), 13, "reg.broken_v"),
         "the query failed: ERROR:  division by zero"},
        {"where", "libname reg postgres \"" + conninfo() + "\";\n" + std::string(kMh).replace(std::string(kMh).find("reg.mortality"), 13, "reg.mortality(where=(nosuch = 1))"),
         "WHERE=: variable nosuch is not in data set REG.MORTALITY."},
        {"where type", "libname reg postgres \"" + conninfo() + "\";\n" + std::string(kMh).replace(std::string(kMh).find("reg.mortality"), 13, "reg.mortality(where=(region = 1))"),
         "WHERE= compares character variable region with a number."},
    };
    // Each case runs its whole program, libname statement included, in a fresh directory.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = clitest::temp_dir();
        const clitest::Run r = clitest::run_kiv(c.program, "--no-graphics", dir);
        EXPECT_EQ(r.status, 2) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        EXPECT_EQ(r.log.find("s3cret"), std::string::npos) << r.log;
        // The log file written under out/ is checked on its own, apart from the console log.
        EXPECT_EQ(clitest::read_file(dir / "out" / "log.txt").find("s3cret"), std::string::npos);
    }
    // The connection string from the command line: --lib NAME=postgres:CONNINFO.
    const fs::path dir = clitest::temp_dir();
    // The same program without a libname statement, REG coming from --lib; it must succeed.
    const clitest::Run r = clitest::run_kiv(kMh, "--no-graphics --lib 'reg=postgres:" + conninfo() + "'", dir);
    EXPECT_EQ(r.status, 0) << r.log;
}

}  // namespace
