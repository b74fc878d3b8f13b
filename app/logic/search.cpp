/*
 * Formats search hits as rows and keeps the state of a paged search. start() hands out the offset
 * to request and sets busy; answered() or failed() then ends that request. The offset is the
 * number of hits held, so answered() must append each page exactly once.
 */
#include "logic/search.h"

#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/i18n.h"
#include "logic/answer_values.h"
#include "logic/overview.h"

namespace tavlo::logic {

namespace {

std::string hitTitle(const core::Json& hit) {
    std::vector<std::string> parts;
    for (const char* key : {"correspondent", "type_code", "number"}) {
        if (auto text = textOf(member(hit, key)))
            parts.push_back(std::move(*text));
    }
    std::string title = joined(parts, " · ");
    if (!title.empty())
        return title;
    // A path ending in "/" has an empty last part and falls through to the general word.
    if (auto path = textOf(member(hit, "path")); path && !lastPart(*path).empty())
        return lastPart(*path);
    return core::t("common.document");
}

std::string hitSubtitle(const core::Json& hit) {
    std::string where = shown(member(hit, "tenant"));
    if (auto area = textOf(member(hit, "area")))
        where += "/" + *area;
    std::vector<std::string> parts = {where, core::date(member(hit, "doc_date"))};
    // A hit without a status also differs from "filed" and is marked as not filed.
    if (textOf(member(hit, "status")) != "filed")
        parts.push_back(core::t("search.not_filed"));
    if (const core::Json& state = member(hit, "payment_status"); !state.is_null())
        parts.push_back(core::payment(state).value_or(""));
    if (std::string snippet = core::plain(member(hit, "snippet")); !snippet.empty())
        parts.push_back(core::t("search.snippet", {{"text", snippet}}));
    return joined(parts, " · ");
}

}  // namespace

SearchHitRow searchHitRow(const core::Json& hit) {
    return {hitTitle(hit), hitSubtitle(hit), documentId(member(hit, "document_id"))};
}

std::optional<SearchList::Request> SearchList::start(bool more) {
    if (more && busy_)
        return std::nullopt;
    // With 50 hits loaded, more asks from offset 50; a new search asks from 0. The total stays
    // that of the last answer until the next one arrives.
    Request request{more ? static_cast<long long>(hits_.size()) : 0};
    if (!more)
        hits_.clear();
    busy_ = true;
    error_.reset();
    return request;
}

void SearchList::answered(const core::Json& answer) {
    total_ = countOf(member(answer, "total"));
    // The loop runs over copies, so moving the hits out leaves the answer intact.
    for (core::Json& hit : objects(member(answer, "hits")))
        hits_.push_back(std::move(hit));
    searched_ = true;
    busy_ = false;
}

void SearchList::failed(std::string error) {
    error_ = std::move(error);
    busy_ = false;
}

}  // namespace tavlo::logic
