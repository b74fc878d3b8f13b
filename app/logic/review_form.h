#pragma once

// The review form without widgets: a tenant's choices as the selectors offer
// them, the form's state with the values recognition and the tenant's choices
// suggest, the check of the typed date, and the body that files the document.
// The same state serves for correcting a filed document's details; its
// title and added types are kept for that.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api.h"

namespace tavlo::logic {

struct CorrespondentChoice {
    long long id = 0;
    std::string short_name;
    std::string name;
    bool operator==(const CorrespondentChoice&) const = default;
};

struct TypeChoice {
    std::string code;
    std::string folder;
    std::string description;
    bool operator==(const TypeChoice&) const = default;
};

// What a tenant offers to file a document under, in the server's order.
struct TenantChoices {
    std::vector<CorrespondentChoice> correspondents;
    std::vector<TypeChoice> types;
    std::vector<std::string> areas;
};

// The choices answer read key by key; a missing list is empty, and entries
// without their identifying member (an integer "id", a text "code", a text
// area) are left out.
TenantChoices tenantChoices(const core::Json& answer);

// The selectors' entries: "short_name – name" and "code – folder".
std::string choiceLabel(const CorrespondentChoice& choice);
std::string choiceLabel(const TypeChoice& choice);

// The path an approve answer filed the document under ("" when absent).
std::string filedPath(const core::Json& answer);

class ReviewFormState {
  public:
    // The initial values: the correspondent whose short name is the item's
    // "correspondent" (the last one when several have it), else the
    // suggested new correspondent; the item's type and area when the tenant
    // offers them; the date as `date` shows it in the current language; the
    // number and the title as they are.
    ReviewFormState(core::Json item, TenantChoices choices);

    const core::Json& item() const { return *item_; }
    const TenantChoices& choices() const { return choices_; }
    std::string id() const;
    std::string tenant() const;
    // The file name the form is headed with; absent when the item has none.
    std::optional<std::string> fileName() const;
    // The recognition's notes: each check's message, else its kind.
    std::vector<std::string> checkLines() const;
    // The recognised fields as "key: value", in the server's order.
    std::vector<std::string> fieldLines() const;
    // The tenant's types followed by the ones added in this form.
    std::vector<TypeChoice> typeEntries() const;
    // A single area is never offered: it is the only possible one anyway.
    bool offersArea() const { return choices_.areas.size() >= 2; }

    // The inputs.
    std::optional<long long> correspondent;
    std::string newCorrespondent;
    std::optional<std::string> type;
    std::optional<std::string> area;
    std::string date;
    std::string number;
    std::string title;
    std::vector<TypeChoice> addedTypes;
    bool learn = false;
    bool busy = false;
    std::optional<std::string> error;

    // Choosing a correspondent replaces a new one typed before; no entry
    // (the selector found none) selects nothing and keeps the typed one.
    void chooseCorrespondent(std::optional<long long> id);

    // The tenant's choices fetched again: each selection (correspondent,
    // type, area) stays while the new choices still hold it, and is cleared
    // otherwise; a type added in this form always stays. The typed inputs
    // are left as they are.
    void setChoices(TenantChoices choices);

    // The input a request is built from, once it passed the check.
    struct Checked {
        std::optional<std::string> date;  // YYYY-MM-DD; absent for an empty field
        std::string newCorrespondent;     // trimmed
    };
    // Checks the date (both typed forms, whatever the language): absent
    // with the error "review.date_invalid" when it is no calendar date.
    std::optional<Checked> check();

    // The approval: new correspondent (it wins over a selection) or
    // correspondent id, type, date, number (always, trimmed), area, learn.
    core::Json approveBody(const Checked& checked) const;
    // A correction of a filed document: only the details that differ from
    // what it holds ("new_correspondent" or "correspondent_id", "type",
    // "doc_date", "number", "title", "area"); an emptied field leaves the
    // stored value alone. Empty when nothing changed.
    core::Json changes(const Checked& checked) const;

    // A request is sent: busy, no error. Then its end: not busy, and the
    // failure's display text as error.
    void begin();
    void finish(std::exception_ptr failure);

  private:
    std::shared_ptr<const core::Json> item_;  // never changes; copies share it
    TenantChoices choices_;
};

}  // namespace tavlo::logic
