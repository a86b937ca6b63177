// The listing: delivered tables as aligned text, the way they are printed to
// standard output and written to listing.txt.
#pragma once
#include <string>
#include <vector>

#include "kiv/render/renderer.h"

namespace kiv::render {

class ListingRenderer : public Renderer {
public:
    // The listing written so far.
    const std::string& text() const { return out_; }

    void begin_report(const std::string& program) override;
    void begin_step(const vek::Step& step) override;
    void by_line(const vek::ByValues& by) override;
    void begin_table(const vek::TableOutput& table, const TableLayout& layout) override;
    void row(const std::vector<vek::Value>& values, const std::vector<std::string>& cells) override;
    void finish_table() override;
    void graph(const vek::GraphOutput& graph) override;
    void message(const vek::StepMessage& m) override;
    void finish_step(const vek::Step& step) override;
    void finish_report() override;

private:
    // A laid-out piece of a step's listing, centred on the page when the step ends.
    struct Block {
        bool rule = false;              // a BY line: dashes across the page
        bool left = false;              // messages: at the left margin, not centred
        std::vector<std::string> lines;
        int width = 0;
    };
    std::string out_;
    std::vector<Block> blocks_;
    TableLayout layout_;
    std::vector<std::vector<std::string>> cells_;
};

// The listing of a whole session, or of one step.
std::string listing_text(const vek::Session& session);
std::string listing_text(const vek::Step& step);

}  // namespace kiv::render
