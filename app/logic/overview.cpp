/*
 * Turns the overview, invoice and deadline answers into plain values a view can show. pollCounts()
 * sums over the list from tenantSummaries(), while the card and row builders take one JSON object
 * each. Card labels stay translation keys, but row texts are already translated when the row is
 * built.
 */
#include "logic/overview.h"

#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/i18n.h"
#include "logic/answer_values.h"
#include "logic/document_title.h"

namespace tavlo::logic {

std::vector<core::Json> tenantSummaries(const core::Json& overview) {
    return objects(member(overview, "tenants"));
}

PollCounts pollCounts(const core::Json& overview) {
    PollCounts counts;
    // Two tenants with review 2 and 3 and overdue 0 and 1 give 5 and 1.
    for (const core::Json& tenant : tenantSummaries(overview)) {
        counts.review += countOf(member(tenant, "review"));
        counts.overdue += countOf(member(tenant, "overdue"));
    }
    return counts;
}

TenantCard tenantCard(const core::Json& summary) {
    TenantCard card;
    card.code = shown(member(summary, "tenant"));
    // The open invoices line takes its count from "unpaid". The overdue line gets the Error colour
    // even at 0, because coloured() tests the count itself.
    card.counts = {
        {"nav.review", countOf(member(summary, "review")), CountLine::Colour::Normal,
         CountLine::Tap::Review},
        {"overview.open_invoices", countOf(member(summary, "unpaid")), CountLine::Colour::Normal,
         CountLine::Tap::None},
        {"overview.overdue", countOf(member(summary, "overdue")), CountLine::Colour::Error,
         CountLine::Tap::None},
    };
    return card;
}

std::optional<std::string> documentId(const core::Json& value) {
    // The number 42 becomes "42". Texts must not take this path, since dump() would put quotes
    // around them.
    if (value.is_number_integer())
        return value.dump();
    return nonEmptyText(value);
}

OverviewRow invoiceRow(const core::Json& invoice) {
    OverviewRow row;
    const std::optional<std::string> state = textOf(member(invoice, "payment_status"));
    // Any other state, or none, gets the receipt icon.
    row.icon = state == "overdue" ? OverviewRow::Icon::Overdue : OverviewRow::Icon::Receipt;
    row.title = title(invoice);
    // A missing payment state adds nothing, not even its separator.
    row.subtitle = joined({shown(member(invoice, "tenant")),
                           core::t("overview.due", {{"date", core::date(member(invoice, "due"))}}),
                           core::payment(member(invoice, "payment_status")).value_or("")},
                          " · ");
    row.trailing = core::money(member(invoice, "amount"), member(invoice, "currency"));
    row.documentId = documentId(member(invoice, "id"));
    return row;
}

OverviewRow deadlineRow(const core::Json& deadline) {
    OverviewRow row;
    row.icon = OverviewRow::Icon::Deadline;
    row.title = shown(member(deadline, "title"));
    std::vector<std::string> parts = {shown(member(deadline, "tenant")),
                                      shown(member(deadline, "kind"))};
    // Added last, so the mark follows tenant and kind; other states add no part.
    if (textOf(member(deadline, "status")) == "proposed")
        parts.push_back(core::t("overview.proposed"));
    row.subtitle = joined(parts, " · ");
    row.trailing = core::date(member(deadline, "due_date"));
    // A deadline names its document in "document_id", whereas an invoice row uses the invoice's
    // own "id".
    row.documentId = documentId(member(deadline, "document_id"));
    return row;
}

}  // namespace tavlo::logic
