// The listing renderer: column widths from the values and headings, headings
// wrapped at word boundaries, spanned headings centred over their columns with
// a rule under them, numbers right-aligned, each table centred on the page.
#include "kiv/render/listing.h"

#include <algorithm>
#include <numeric>

#include "kiv/render/text_util.h"
#include "kiv/vek/session.h"

namespace kiv::render {
namespace {

constexpr int kGap = 2;             // blanks between columns
constexpr int kPageWidth = 80;      // the narrowest page the step is centred on

// A text already at or beyond `width` comes back unchanged, never cut. Widths are display widths,
// not byte counts.
std::string pad_right(const std::string& s, int width) {
    const int w = display_width(s);
    return w >= width ? s : s + std::string(size_t(width - w), ' ');
}
std::string pad_left(const std::string& s, int width) {
    const int w = display_width(s);
    return w >= width ? s : std::string(size_t(width - w), ' ') + s;
}
// The odd blank goes to the right: "ab" centred in 5 gets one blank before and two after.
std::string centre(const std::string& s, int width) {
    const int w = display_width(s);
    if (w >= width) return s;
    const int left = (width - w) / 2;
    return std::string(size_t(left), ' ') + s + std::string(size_t(width - w - left), ' ');
}
std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Width of columns first..last with the gaps between them.
int span_width(const std::vector<int>& w, int first, int last) {
    // E.g. widths {3,5,4} over columns 0..2 give 12 plus two gaps of 2, so 16.
    return std::accumulate(w.begin() + first, w.begin() + last + 1, 0) + kGap * (last - first);
}

// Lines of the spanned heading text: at most two, each within `width`; the
// width is raised as far as needed for that.
std::vector<std::string> span_lines(const std::string& text, int& width) {
    // Starting at the longest word keeps every word whole. Each pass widens by one until
    // wrap_words returns two lines or fewer, and the caller reads the final width through the
    // reference.
    width = std::max(width, longest_word(text));
    for (;;) {
        std::vector<std::string> lines = wrap_words(text, width);
        if (lines.size() <= 2) return lines;
        ++width;
    }
}

}  // namespace

void ListingRenderer::begin_report(const std::string&) {}

// Blocks collect a step's pieces until finish_step lays them out; clearing here drops any left by
// an unfinished step.
void ListingRenderer::begin_step(const vek::Step&) { blocks_.clear(); }

void ListingRenderer::by_line(const vek::ByValues& by) {
    Block b;
    b.rule = true;
    b.lines.push_back(printable_utf8(by_text(by)));
    // The 2 counts the blank that finish_step puts on each side of the BY text.
    b.width = display_width(b.lines[0]) + 2;
    blocks_.push_back(std::move(b));
}

void ListingRenderer::begin_table(const vek::TableOutput&, const TableLayout& layout) {
    // A copy is kept because finish_table runs after the rows and still needs the headings,
    // formats and spans.
    layout_ = layout;
    for (std::string& h : layout_.headings) h = printable_utf8(h);
    for (auto& level : layout_.spans)
        for (SpanCell& s : level) s.text = printable_utf8(s.text);
    cells_.clear();
}

// Only the display texts are kept; the listing never uses the raw values.
void ListingRenderer::row(const std::vector<vek::Value>&, const std::vector<std::string>& cells) {
    std::vector<std::string> r;
    for (const std::string& c : cells) r.push_back(printable_utf8(c));
    cells_.push_back(std::move(r));
}

void ListingRenderer::finish_table() {
    const TableLayout& l = layout_;
    const int n = int(l.headings.size());
    // Each column is at least one wide. A factoid's headings are never printed, so only its cells
    // count.
    std::vector<int> w(size_t(n), 1);
    for (int i = 0; i < n; ++i) {
        if (!l.factoid) w[size_t(i)] = std::max(1, longest_word(l.headings[size_t(i)]));
        for (const auto& r : cells_)
            if (size_t(i) < r.size()) w[size_t(i)] = std::max(w[size_t(i)], display_width(r[size_t(i)]));
    }

    // Spanned headings, innermost first, widening their columns where the text needs it.
    std::vector<std::vector<std::vector<std::string>>> span_text(l.spans.size());
    // Levels run from the innermost outward, so any widening by an inner span is already in the
    // widths an outer span measures.
    for (size_t lv = l.spans.size(); lv-- > 0;) {
        for (const SpanCell& s : l.spans[lv]) {
            const int have = span_width(w, s.first, s.last);
            int need = have;
            // need starts at the span's current width and comes back raised when the text needs
            // more. E.g. columns {3,3} (have 8) with need 10 add one to the first column, then one
            // to the second, giving {4,4}.
            span_text[lv].push_back(span_lines(s.text, need));
            // Widen the narrowest column of the span, one character at a time.
            for (int extra = need - have; extra > 0; --extra)
                ++*std::min_element(w.begin() + s.first, w.begin() + s.last + 1);
        }
    }
    // With zero columns the width is zero, so "(no rows)" is then not centred.
    const int table_width = n == 0 ? 0 : span_width(w, 0, n - 1);

    // Heading lines of each column, bottom-aligned.
    std::vector<std::vector<std::string>> head(static_cast<size_t>(n));
    size_t head_height = 0;
    if (!l.factoid) {
        for (int i = 0; i < n; ++i) {
            // Headings wrap at the column width. Bottom alignment comes later, by leaving the top
            // lines of shorter headings blank.
            head[size_t(i)] = wrap_words(l.headings[size_t(i)], w[size_t(i)]);
            head_height = std::max(head_height, head[size_t(i)].size());
        }
    }

    std::vector<std::string> body;
    // A column's start within the table is the widths and gaps of all earlier columns: 0 for
    // column 0, w[0]+2 for column 1.
    auto offset = [&](int col) { return col == 0 ? 0 : span_width(w, 0, col - 1) + kGap; };
    for (size_t lv = 0; lv < l.spans.size(); ++lv) {
        size_t height = 0;
        for (const auto& t : span_text[lv]) height = std::max(height, t.size());
        for (size_t line = 0; line < height; ++line) {
            std::string out;
            int pos = 0;
            for (size_t k = 0; k < l.spans[lv].size(); ++k) {
                const SpanCell& sp = l.spans[lv][k];
                const auto& t = span_text[lv][k];
                // Each span's text is bottom-aligned within its level, so a one-line text leaves
                // the first line of a two-line level blank.
                const size_t skip = height - t.size();
                const int start = offset(sp.first);
                // Spans on a level are sorted by first column, so blanks fill the gap from the
                // previous span's end.
                out += std::string(size_t(std::max(0, start - pos)), ' ');
                const int sw = span_width(w, sp.first, sp.last);
                out += line >= skip ? centre(t[line - skip], sw) : std::string(size_t(sw), ' ');
                pos = start + sw;
            }
            body.push_back(rstrip(out));
        }
        // A dashed rule runs under each span of the level. It is not stripped, since it ends in
        // dashes.
        std::string rule;
        int pos = 0;
        for (const SpanCell& sp : l.spans[lv]) {
            const int start = offset(sp.first);
            rule += std::string(size_t(std::max(0, start - pos)), ' ');
            const int sw = span_width(w, sp.first, sp.last);
            rule += std::string(size_t(sw), '-');
            pos = start + sw;
        }
        body.push_back(rule);
    }
    for (size_t line = 0; line < head_height; ++line) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            const auto& h = head[size_t(i)];
            const size_t skip = head_height - h.size();
            const std::string text = line >= skip ? h[line - skip] : std::string();
            if (i > 0) out += std::string(kGap, ' ');
            // Numeric columns right-align their headings to match their cells.
            out += l.formats[size_t(i)].numeric ? pad_left(text, w[size_t(i)]) : pad_right(text, w[size_t(i)]);
        }
        body.push_back(rstrip(out));
    }
    // A blank line separates headings from rows, except when there are no heading lines, as in a
    // factoid.
    if (head_height > 0) body.push_back("");
    for (const auto& r : cells_) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            const std::string text = size_t(i) < r.size() ? r[size_t(i)] : std::string();
            if (i > 0) out += std::string(kGap, ' ');
            out += l.formats[size_t(i)].numeric ? pad_left(text, w[size_t(i)]) : pad_right(text, w[size_t(i)]);
        }
        body.push_back(rstrip(out));
    }
    if (cells_.empty()) body.push_back(centre("(no rows)", table_width));

    // Title lines centred over the table; the table centred under a wider title.
    Block b;
    std::vector<std::string> titles = {printable_utf8(l.title)};
    for (const std::string& s : l.subtitles) titles.push_back(printable_utf8(s));
    int width = table_width;
    for (const std::string& t : titles) width = std::max(width, display_width(t));
    for (const std::string& t : titles) b.lines.push_back(rstrip(centre(t, width)));
    b.lines.push_back("");
    // The table is indented by half the title's surplus: a 30-wide table under a 40-wide title
    // starts 5 blanks in. Empty lines stay empty so they carry no trailing blanks.
    const std::string indent(size_t((width - table_width) / 2), ' ');
    for (const std::string& line : body) b.lines.push_back(line.empty() ? line : indent + line);
    b.width = width;
    blocks_.push_back(std::move(b));
}

void ListingRenderer::graph(const vek::GraphOutput& g) {
    Block b;
    std::string label = g.label.empty() ? g.name : g.label;
    // A graph appears in the listing only as this one line naming its label (or name) and file.
    b.lines.push_back(printable_utf8("Graph: " + label + " (" + g.file + ")"));
    b.width = display_width(b.lines[0]);
    blocks_.push_back(std::move(b));
}

void ListingRenderer::message(const vek::StepMessage& m) {
    // Consecutive messages share one left block; a message after any other block starts a new one.
    if (blocks_.empty() || !blocks_.back().left) {
        Block b;
        b.left = true;
        blocks_.push_back(std::move(b));
    }
    blocks_.back().lines.push_back(printable_utf8(vek::message_line(m)));
}

void ListingRenderer::finish_step(const vek::Step& step) {
    // The page is at least 80 wide and widens to the widest block, so no block gets a negative
    // indent.
    int page = kPageWidth;
    for (const Block& b : blocks_) page = std::max(page, b.width);
    auto centred = [&](const std::string& s) { out_ += rstrip(centre(printable_utf8(s), page)) + "\n"; };

    for (const std::string& t : step.titles) centred(t);
    if (!step.titles.empty()) out_ += "\n";
    if (!step.procedure_title.empty()) {
        centred(step.procedure_title);
        out_ += "\n";
    }
    // Messages of the step as a whole; those of a BY group are among the blocks.
    bool any = false;
    for (const vek::StepMessage& m : step.messages) {
        // Messages of a BY group are skipped here, because render_step passes them through
        // message() into the blocks under their BY line.
        if (m.where.by_group > 0 && !m.where.by.empty()) continue;
        out_ += printable_utf8(vek::message_line(m)) + "\n";
        any = true;
    }
    if (any) out_ += "\n";
    for (const Block& b : blocks_) {
        if (b.rule) {
            const std::string text = " " + b.lines[0] + " ";
            // E.g. page 80 and " sex=F " (7 wide) give 36 dashes on the left and 37 on the right.
            // max(0) keeps a text wider than the page from giving negative counts.
            const int left = std::max(0, (page - display_width(text)) / 2);
            const int right = std::max(0, page - display_width(text) - left);
            out_ += std::string(size_t(left), '-') + text + std::string(size_t(right), '-') + "\n\n";
            continue;
        }
        if (b.left) {
            for (const std::string& line : b.lines) out_ += line + "\n";
            out_ += "\n";
            continue;
        }
        const std::string indent(size_t(std::max(0, (page - b.width) / 2)), ' ');
        for (const std::string& line : b.lines) out_ += (line.empty() ? line : indent + line) + "\n";
        out_ += "\n";
    }
    // Only a step that ended with a nonzero exit code gets this closing line.
    if (step.ended && step.exit_code != 0)
        out_ += "PROC " + step.procedure + " step at line " + std::to_string(step.line) + ": exit code " +
                std::to_string(step.exit_code) + " (" + vek::exit_words(step.exit_code) + ")\n\n";
    // Clearing keeps one step's blocks out of the next.
    blocks_.clear();
}

void ListingRenderer::finish_report() {}

std::string listing_text(const vek::Session& session) {
    ListingRenderer r;
    // The empty program name is ignored by this renderer's begin_report.
    render_session("", session, r);
    return r.text();
}

std::string listing_text(const vek::Step& step) {
    ListingRenderer r;
    // begin_report and finish_report are not called here, and both do nothing in this renderer.
    render_step(step, r);
    return r.text();
}

}  // namespace kiv::render
