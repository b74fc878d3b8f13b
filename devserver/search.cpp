// Full-text search over the documents of the user's tenants: free words
// (whole-word, case-insensitive), "#tag" and "paid:YYYY-MM", with paging and
// an HTML snippet in which only <mark> is markup.

#include "archive.h"

namespace tavlo::devserver {
namespace {

// Answers search requests from the model's document list: parseQuery breaks the query into words,
// tags and a payment prefix, and search walks the documents under the model lock, filters them,
// sorts by date and builds one page of hits. Matching runs on a folded copy of the text while
// snippets are cut from the original, which works because fold keeps byte offsets. wordHits serves
// both steps, so the words that let a document match are the ones that get marked.
constexpr size_t k_snippet_context = 70;

// Lower case for ASCII and the German letters with diacritics.
std::string fold(const std::string& text) {
    // The text is UTF-8: Ä is C3 84 and ä is C3 A4, so adding 0x20 to the second byte lowers it.
    // The output must keep the input's length, because snippet uses offsets found in the folded
    // text on the original.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xC3 && i + 1 < text.size()) {
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next == 0x84 || next == 0x96 || next == 0x9C)
                next += 0x20;  // Ä Ö Ü
            out += static_cast<char>(c);
            out += static_cast<char>(next);
            ++i;
        } else {
            out += static_cast<char>(std::tolower(c));
        }
    }
    return out;
}

// Bytes from 0x80 up count as letters, so an umlaut does not split a word; non-ASCII punctuation
// counts as a letter too.
bool wordChar(unsigned char c) {
    return std::isalnum(c) || c >= 0x80;
}

// Positions of `word` in `folded` as a whole word.
std::vector<size_t> wordHits(const std::string& folded, const std::string& word) {
    // The word must not be empty, or pos would stop advancing; parseQuery stores only non-empty
    // words. In "parent rent" the word "rent" is found at 2 and rejected for the "a" before it,
    // then accepted at 7.
    std::vector<size_t> hits;
    size_t pos = 0;
    while ((pos = folded.find(word, pos)) != std::string::npos) {
        const bool startOk = pos == 0 || !wordChar(static_cast<unsigned char>(folded[pos - 1]));
        const size_t end = pos + word.size();
        const bool endOk =
            end >= folded.size() || !wordChar(static_cast<unsigned char>(folded[end]));
        if (startOk && endOk)
            hits.push_back(pos);
        pos = end;
    }
    return hits;
}

struct Query {
    std::vector<std::string> words;  // folded
    std::vector<std::string> tags;
    std::string paid;  // "YYYY-MM" prefix
};

Query parseQuery(const std::string& q) {
    Query query;
    size_t pos = 0;
    while (pos < q.size()) {
        while (pos < q.size() && std::isspace(static_cast<unsigned char>(q[pos])))
            ++pos;
        size_t end = pos;
        while (end < q.size() && !std::isspace(static_cast<unsigned char>(q[end])))
            ++end;
        const std::string token = q.substr(pos, end - pos);
        pos = end;
        if (token.empty())
            continue;
        if (token[0] == '#' && token.size() > 1) {
            query.tags.push_back(fold(token.substr(1)));
        } else if (token.rfind("paid:", 0) == 0) {
            // The last paid: token wins, and a bare one leaves the prefix empty, which search
            // treats as no filter.
            query.paid = token.substr(5);
        } else {
            // Split at punctuation so "R-17" searches both parts.
            std::string word;
            // The added space flushes the last word of the token.
            for (char c : token + " ") {
                if (wordChar(static_cast<unsigned char>(c))) {
                    word += c;
                } else if (!word.empty()) {
                    query.words.push_back(fold(word));
                    word.clear();
                }
            }
        }
    }
    return query;
}

std::string searchText(const Document& doc) {
    std::string text;
    for (const char* key : {"title", "correspondent_name", "number", "original_filename"}) {
        if (doc.data.contains(key) && doc.data[key].is_string()) {
            text += doc.data[key].get<std::string>() + "\n";
        }
    }
    for (const auto& page : doc.pages)
        text += page + "\n";
    return text;
}

// Continuation bytes look like 10xxxxxx, so stepping back over them lands on the lead byte and a
// cut does not halve a character. A position at the end of the text is returned unchanged.
size_t utf8Start(const std::string& text, size_t pos) {
    while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
        --pos;
    }
    return pos;
}

std::string snippet(const std::string& text, const std::vector<std::string>& words) {
    const std::string folded = fold(text);  // same byte length as text
    size_t first = std::string::npos;
    for (const auto& w : words) {
        const auto hits = wordHits(folded, w);
        if (!hits.empty())
            first = std::min(first, hits.front());
    }
    if (first == std::string::npos)
        first = 0;
    // A first hit at byte 200 gives a window from 130 to 340 at most, before both ends move back
    // to a character start. Without a hit the window starts at the beginning of the text.
    const size_t from = utf8Start(text, first > k_snippet_context ? first - k_snippet_context : 0);
    size_t to = std::min(text.size(), first + k_snippet_context * 2);
    to = utf8Start(text, to);
    if (to < text.size() && to == 0)
        to = text.size();
    // Mark every whole-word hit inside the window.
    std::vector<std::pair<size_t, size_t>> marks;
    for (const auto& w : words) {
        for (size_t at : wordHits(folded, w)) {
            if (at >= from && at + w.size() <= to)
                marks.emplace_back(at, at + w.size());
        }
    }
    std::sort(marks.begin(), marks.end());
    std::string out = from > 0 ? "… " : "";
    size_t pos = from;
    for (const auto& [start, end] : marks) {
        // Overlapping or repeated marks are dropped: for the query "rent rent" the second, equal
        // span starts before pos. This needs the marks sorted by start.
        if (start < pos)
            continue;
        out += htmlEscape(text.substr(pos, start - pos));
        out += "<mark>" + htmlEscape(text.substr(start, end - start)) + "</mark>";
        pos = end;
    }
    out += htmlEscape(text.substr(pos, to - pos));
    if (to < text.size())
        out += " …";
    for (auto& c : out) {
        if (c == '\n')
            c = ' ';
    }
    return out;
}

void search(App& app, Ctx& ctx) {
    const int limit = queryInt(ctx, "limit", 50, 1, 200);
    const int offset = queryInt(ctx, "offset", 0, 0, 1000000);
    const std::string tenantFilter = ctx.req.get_param_value("tenant");
    const Query query = parseQuery(ctx.req.get_param_value("q"));
    Model& model = app.model();
    // Held to the end, because found keeps pointers into model.documents.
    std::lock_guard lock(model.mu);
    User& user = requireSession(app, ctx);
    if (!tenantFilter.empty())
        visibleTenant(app, user, tenantFilter);
    std::vector<std::pair<const Document*, std::string>> found;
    for (const auto& doc : model.documents) {
        // Skipped before counting, so the total covers only documents in tenants where the user
        // has a role.
        if (user.roleIn(doc.tenant) == Role::None)
            continue;
        if (!tenantFilter.empty() && doc.tenant != tenantFilter)
            continue;
        // This check must come first: the next one reads paid_on as a string.
        if (!query.paid.empty() && doc.data.value("paid_on", Json()).is_string() == false)
            continue;
        if (!query.paid.empty() &&
            doc.data["paid_on"].get<std::string>().rfind(query.paid, 0) != 0) {
            continue;
        }
        bool ok = true;
        for (const auto& tag : query.tags) {
            bool has = false;
            for (const auto& t : doc.data.value("tags", Json::array())) {
                has |= t.is_string() && fold(t.get<std::string>()) == tag;
            }
            ok &= has;
        }
        if (!ok)
            continue;
        std::string text = searchText(doc);
        const std::string folded = fold(text);
        // Every word must hit. A query without words, tags or paid prefix lists each document the
        // user may see.
        for (const auto& w : query.words)
            ok &= !wordHits(folded, w).empty();
        if (ok)
            found.emplace_back(&doc, std::move(text));
    }
    auto dateOf = [](const Document* doc) {
        // The doc_date key has to exist, even if null, since operator[] on a const object does not
        // add missing keys. Undated documents get an empty string and sort last.
        const Json& date = doc->data["doc_date"];
        return date.is_string() ? date.get<std::string>() : std::string();
    };
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        return dateOf(a.first) > dateOf(b.first);
    });
    Json hits = Json::array();
    // The total counts matches before paging: with 120 found, offset 100 and limit 50, the page
    // holds 20 hits.
    for (size_t i = static_cast<size_t>(offset);
         i < found.size() && hits.size() < static_cast<size_t>(limit); ++i) {
        const Document& doc = *found[i].first;
        const Json& d = doc.data;
        Json hit;
        hit["document_id"] = doc.id;
        hit["correspondent"] = d["correspondent_name"].is_string()
                                   ? d["correspondent_name"]
                                   : d.value("correspondent", Json());
        hit["type_code"] = d.value("type", Json());
        hit["number"] = d.value("number", Json());
        hit["title"] = d.value("title", Json());
        hit["path"] = d.value("path", Json());
        hit["tenant"] = doc.tenant;
        hit["area"] = d.value("area", Json());
        hit["doc_date"] = d.value("doc_date", Json());
        hit["status"] = d.value("status", "filed");
        hit["payment_status"] = d.value("payment_status", Json());
        hit["tags"] = d.value("tags", Json::array());
        hit["snippet"] = snippet(found[i].second, query.words);
        hits.push_back(hit);
    }
    Json answer;
    answer["q"] = ctx.req.get_param_value("q");
    answer["total"] = found.size();
    answer["limit"] = limit;
    answer["offset"] = offset;
    answer["hits"] = hits;
    sendJson(ctx, 200, answer);
}

}  // namespace

void registerSearch(App& app) {
    // The route keeps a reference to app, so app must outlive it.
    app.route("GET", "/api/v1/search", [&app](Ctx& c) { search(app, c); });
}

}  // namespace tavlo::devserver
