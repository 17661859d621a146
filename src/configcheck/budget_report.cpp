/*
 * Turns a computed rule budget into a text table or a JSON document, without changing the budget.
 * Both forms take a row's numbers from one name-and-figure list and the fleet's from another, so
 * names, order and values agree between them. The fleet numbers multiply the total row by a device
 * count: what is stored or made counts every device, what is uploaded counts only those the gates
 * admit. A device count of 0 leaves the fleet out of either form. Nothing is kept between calls.
 */
#include "configcheck/budget_report.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace android {
namespace Vantrix {
namespace {

constexpr uint32_t kTenths = 10;
// Columns of the table: the row's label, then its figures, then where they come from.
constexpr int kLabelWidth = 48;
// The widest figure heading, "PACKS IN ALL", has 12 characters, so headings fit; a longer cell is
// not cut but pushes the rest of its line right.
constexpr int kFigureWidth = 14;

// The devices (of `devices`, serial last digits spread evenly) that `tenths` lets upload,
// counted up.
uint64_t ShareOf(uint64_t devices, uint32_t tenths)
{
    // Adding kTenths - 1 before dividing rounds up: 25 devices at 3 tenths give (75 + 9) / 10 = 8,
    // while 0 tenths still give 0. The product is formed in 128 bits because devices * tenths can
    // exceed 64.
    const unsigned __int128 share =
        (static_cast<unsigned __int128>(devices) * tenths + kTenths - 1) / kTenths;
    // More than 10 tenths could push the share past 64 bits; it then stays at the maximum instead
    // of wrapping to a small number.
    return share > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                        : static_cast<uint64_t>(share);
}

// Right-aligns `text` and adds one separating space, so "42" at width 6 takes 7 characters. Text
// longer than `width` is kept whole.
std::string Cell(const std::string &text, int width)
{
    std::string cell = text;
    if (cell.size() < static_cast<size_t>(width)) {
        cell.insert(0, static_cast<size_t>(width) - cell.size(), ' ');
    }
    return cell + " ";
}

std::string RowLine(const RuleBudget::Row &row)
{
    std::string label = row.kind == "sub-domain" ? "  " + row.Label() : row.Label();
    // Resizing to kLabelWidth alone would cut a longer label; the max makes this step pad only.
    label.resize(std::max(label.size(), static_cast<size_t>(kLabelWidth)), ' ');
    std::string line = label + " " + Cell(std::to_string(row.events), 6);
    for (const auto &entry : BudgetReport::Figures(row)) {
        line += Cell(entry.second.Text(), kFigureWidth);
    }
    return line + row.SourcesText();
}

// The column names are matched to BudgetReport::Figures by position alone, so a figure added or
// moved there needs the same change here. The widths, including the literal 6 for the event count,
// must equal those in RowLine.
std::string Header()
{
    std::string line = "RULES";
    line.resize(kLabelWidth, ' ');
    line += " " + Cell("EVENTS", 6);
    for (const char *name :
         {"STORED/DAY", "PACKS/DAY", "PACKS KEPT", "PACKS IN ALL", "BYTES/DAY", "INFO/DAY"}) {
        line += Cell(name, kFigureWidth);
    }
    return line + "FROM";
}

// Gives one line per unbounded figure with its reason, and an empty string when all are bounded,
// which Text relies on to drop the heading.
std::string Unbounded(const RuleBudget::Row &row)
{
    std::string text;
    for (const auto &entry : BudgetReport::Figures(row)) {
        if (!entry.second.bounded) {
            text +=
                "  " + row.Label() + ": " + entry.first + " unbounded: " + entry.second.why + "\n";
        }
    }
    return text;
}

std::string GatesText(const RuleBudget::Result &budget)
{
    const RuleBudget::Gates &gates = budget.gates;
    std::string text = "upload gates: region " + gates.region;
    // The region is tested first because it overrules the share: without it no device uploads,
    // whatever shareTenths says.
    if (!gates.regionUploads) {
        return text + " does not upload: no pack or information file leaves the device\n";
    }
    if (gates.shareTenths == 0) {
        return text + ": no age step of the Summary lets a device upload\n";
    }
    return text + " uploads; an age step lets up to " + std::to_string(gates.shareTenths) +
           "/10 of the devices upload; a device uploads for at most " +
           std::to_string(gates.uploadDays) + " days after activation\n";
}

}  // namespace

// These names are also the keys of the JSON "fleet" object, so renaming one changes both outputs.
std::vector<std::pair<std::string, RuleBudget::Figure>> BudgetReport::Fleet::Named() const
{
    return {{"eventsStored", eventsStored},   {"packsMade", packsMade},
            {"bytesMade", bytesMade},         {"packsUploaded", packsUploaded},
            {"bytesUploaded", bytesUploaded}, {"infoLinesUploaded", infoLinesUploaded}};
}

std::vector<std::pair<std::string, RuleBudget::Figure>> BudgetReport::Figures(
    const RuleBudget::Row &row)
{
    return {{"eventsPerDay", row.eventsPerDay}, {"packsPerDay", row.packsPerDay},
            {"packsKept", row.packsKept},       {"packsInAll", row.packsInAll},
            {"bytesPerDay", row.bytesPerDay},   {"infoLinesPerDay", row.infoLinesPerDay}};
}

BudgetReport::Fleet BudgetReport::FleetOf(const RuleBudget::Result &budget, uint64_t devices)
{
    const RuleBudget::Row &total = budget.total;
    // With 1000 devices and 3 tenths, 300 upload; in a region that does not upload, none do. The
    // limit on upload days plays no part, as the figures are for a single day.
    const uint64_t uploading =
        budget.gates.regionUploads ? ShareOf(devices, budget.gates.shareTenths) : 0;
    Fleet fleet;
    fleet.devices = devices;
    fleet.eventsStored = total.eventsPerDay.Times(devices);
    fleet.packsMade = total.packsPerDay.Times(devices);
    fleet.bytesMade = total.bytesPerDay.Times(devices);
    fleet.packsUploaded = total.packsPerDay.Times(uploading);
    fleet.bytesUploaded = total.bytesPerDay.Times(uploading);
    fleet.infoLinesUploaded = total.infoLinesPerDay.Times(uploading);
    return fleet;
}

std::string BudgetReport::Text(const RuleBudget::Result &budget, uint64_t devices)
{
    std::string text = "budget of the " + budget.section +
                       " section: the most the rules let one device store, pack and hand over\n" +
                       Header() + "\n";
    // Reasons are gathered while the rows are printed and shown below the table, keeping each row
    // on one line. The total row adds none.
    std::string open;
    for (const RuleBudget::Row &row : budget.rows) {
        text += RowLine(row) + "\n";
        open += Unbounded(row);
    }
    text += RowLine(budget.total) + "\n";
    if (!open.empty()) {
        text += "unbounded:\n" + open;
    }
    text += GatesText(budget);
    if (devices == 0) {
        return text;
    }
    text += "fleet of " + std::to_string(devices) + " devices per day:";
    for (const auto &[name, figure] : FleetOf(budget, devices).Named()) {
        text += " " + name + " " + figure.Text() + ";";
    }
    // Each fleet figure ends in ";", so the last one is overwritten by the line break.
    text.back() = '\n';
    return text;
}

// The value's type depends on the figure: a number when bounded, otherwise the string "unbounded",
// so a consumer has to check before calculating.
Json::Value BudgetReport::FigureJson(const Figure &figure)
{
    return figure.bounded ? Json::Value(Json::UInt64(figure.value)) : Json::Value("unbounded");
}

Json::Value BudgetReport::RowJson(const RuleBudget::Row &row)
{
    Json::Value json(Json::objectValue);
    json["kind"] = row.kind;
    json["label"] = row.Label();
    if (row.kind != "device") {
        json["name"] = row.name;
        json["eventMin"] = row.eventMin;
        json["eventMax"] = row.eventMax;
    }
    json["events"] = Json::UInt64(row.events);
    for (const auto &[name, figure] : Figures(row)) {
        json[name] = FigureJson(figure);
        if (!figure.bounded) {
            // The "unbounded" object comes into being with its first entry, so a row whose figures
            // are all bounded lacks the key.
            json["unbounded"][name] = figure.why;
        }
    }
    // Set to an array up front so that a row without sources shows an empty list rather than no
    // key.
    json["from"] = Json::Value(Json::arrayValue);
    for (const auto &[file, line] : row.sources) {
        json["from"].append(file + ":" + std::to_string(line));
    }
    return json;
}

Json::Value BudgetReport::ToJson(const RuleBudget::Result &budget, uint64_t devices,
                                 const std::vector<std::string> &problems)
{
    Json::Value json(Json::objectValue);
    json["section"] = budget.section;
    json["problems"] = Json::Value(Json::arrayValue);
    for (const auto &problem : problems) {
        json["problems"].append(problem);
    }
    json["rows"] = Json::Value(Json::arrayValue);
    for (const RuleBudget::Row &row : budget.rows) {
        json["rows"].append(RowJson(row));
    }
    // Kept apart from "rows", so adding up the rows does not count it twice.
    json["total"] = RowJson(budget.total);
    // The gates are written as they are, not combined: shareTenths may be above 0 while
    // regionUploads is false, and then nothing is uploaded.
    Json::Value &gates = json["gates"];
    gates["region"] = budget.gates.region;
    gates["regionUploads"] = budget.gates.regionUploads;
    gates["shareTenths"] = budget.gates.shareTenths;
    gates["uploadDays"] = Json::UInt64(budget.gates.uploadDays);
    if (devices != 0) {
        json["fleet"]["devices"] = Json::UInt64(devices);
        for (const auto &[name, figure] : FleetOf(budget, devices).Named()) {
            json["fleet"][name] = FigureJson(figure);
        }
    }
    return json;
}

}  // namespace Vantrix
}  // namespace android
