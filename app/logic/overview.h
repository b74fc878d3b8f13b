#pragma once

// What the overview shows from its three answers: one card per tenant with
// its counts, one row per open invoice and one per deadline. Texts are made
// in the current language, so the view makes them again after a change of
// language from the answers it keeps.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

// The three answers of one load, each in the server's order.
struct OverviewData {
    std::vector<core::Json> tenants;  // the overview's "tenants"
    std::vector<core::Json> invoices;
    std::vector<core::Json> deadlines;
};

// The overview answer's tenant summaries; an answer without the list has none.
std::vector<core::Json> tenantSummaries(const core::Json& overview);

// What the background poll takes from an overview answer: the documents
// waiting for review and the overdue invoices, summed over the tenants. A
// missing or non-numeric count counts 0.
struct PollCounts {
    long long review = 0;
    long long overdue = 0;
    bool operator==(const PollCounts&) const = default;
};
PollCounts pollCounts(const core::Json& overview);

// One line of a tenant card: a label and a count.
struct CountLine {
    enum class Colour { Normal, Error };
    enum class Tap { None, Review };

    std::string labelKey;
    long long count = 0;
    Colour colour = Colour::Normal;
    Tap tap = Tap::None;

    // The count takes the line's colour only from 1 on.
    bool coloured() const { return colour != Colour::Normal && count >= 1; }
    bool operator==(const CountLine&) const = default;
};

struct TenantCard {
    std::string code;
    std::vector<CountLine> counts;  // review, open invoices, overdue

    bool operator==(const TenantCard&) const = default;
};

TenantCard tenantCard(const core::Json& summary);

// A row of the invoice or deadline list. Rows without a document cannot be
// opened.
struct OverviewRow {
    enum class Icon { Overdue, Receipt, Deadline };

    Icon icon = Icon::Receipt;
    std::string title;
    std::string subtitle;
    std::string trailing;
    std::optional<std::string> documentId;

    bool operator==(const OverviewRow&) const = default;
};

OverviewRow invoiceRow(const core::Json& invoice);
OverviewRow deadlineRow(const core::Json& deadline);

// A document id as the server sends it: a text, or a number in its text form.
std::optional<std::string> documentId(const core::Json& value);

}  // namespace tavlo::logic
