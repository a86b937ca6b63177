// results.json: everything delivered, machine-readable.
//
//   {"program": ..., "steps": [{"procedure", "line", "exit_code", "messages": [...],
//     "outputs": [{"kind": "table", "path", "name", "label", "group", "by",
//                  "dynamics", "columns": [{"name", "label", "type"}], "rows": [...]},
//                 {"kind": "graph", "name", "template", "label", "group", "by", "file"}]}]}
//
// Numbers in shortest round-trip form (whole numbers as integers); missing
// values null, special missing values as ".A" ... strings; character values
// without trailing blanks. An infinite number (JSON has none) is null, and
// the table lists it under "nonfinite": [{"row": 1-based row, "column",
// "value": "Infinity" | "-Infinity"}], present only when there is one.
// "by" is an object of BY values, or null without BY variables; "group" the
// name of the output group, or null. Factoid rows are {"Label", "Value"}. A
// column name that repeats within a table gets a suffix ("Type_2") so that
// every row key is unique.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "kiv/render/renderer.h"

namespace kiv::render {

class JsonRenderer : public Renderer {
public:
    // The document (complete after finish_report).
    const nlohmann::ordered_json& document() const { return doc_; }
    std::string text() const;

    void begin_report(const std::string& program) override;
    void begin_step(const vek::Step& step) override;
    void by_line(const vek::ByValues&) override {}
    void begin_table(const vek::TableOutput& table, const TableLayout& layout) override;
    void row(const std::vector<vek::Value>& values, const std::vector<std::string>& cells) override;
    void finish_table() override;
    void graph(const vek::GraphOutput& graph) override;
    void finish_step(const vek::Step& step) override;
    void finish_report() override;

private:
    nlohmann::ordered_json doc_;
    nlohmann::ordered_json step_;
    nlohmann::ordered_json table_;
    std::vector<std::string> keys_;
};

std::string results_json(const std::string& program, const vek::Session& session);

}  // namespace kiv::render
