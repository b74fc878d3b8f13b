// The server address a user types at sign-in, and the request addresses
// built from it: normalising, parsing, and the encodings of paths, path
// segments and queries.

#include "app_fuzz.h"
#include "core/uri.h"

// The text after the language byte is cut at its first NUL into the typed address and a segment,
// which is "doc-1" when there is no NUL. The segment's encodings are checked first, because a
// refused address ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tavlo::fuzz::check;
    const auto parts = tavlo::fuzz::parts(tavlo::fuzz::inLanguage(data, size), 2);
    const std::string& typed = parts[0];
    const std::string segment = parts.size() > 1 ? parts[1] : std::string("doc-1");

    const std::string encoded = tavlo::core::pathSegment(segment);
    // "." and ".." are excluded because resolving a path would drop them or climb a level. The
    // last condition holds when both strings are empty or neither is.
    check(encoded.find('/') == std::string::npos && encoded != "." && encoded != ".." &&
              !encoded.empty() == !segment.empty(),
          "a path segment stays one segment");
    const std::string form = tavlo::core::formEncode(segment);
    check(form.find_first_of("&=#? ") == std::string::npos, "a form value stays one value");

    std::string address;
    try {
        address = tavlo::core::TavloApi::normalizeUrl(typed);
    } catch (const tavlo::core::ApiException& e) {
        check(e.status() == 0 && !e.message().empty(), "a bad address has a message");
        return 0;
    }
    check(tavlo::core::TavloApi::normalizeUrl(address) == address,
          "normalising twice changes nothing");
    const auto base = tavlo::core::parseBaseUri(address);
    check(base.has_value() && !base->host.empty(), "an accepted address has a host");
    check(base->scheme == "http" || base->scheme == "https", "only http and https are accepted");
    // The path takes the segment already encoded, while the query gets it raw, so blanks and line
    // breaks in it test the encoding done by buildUri.
    const std::string url = tavlo::core::buildUri(
        *base, "/api/v1/documents/" + encoded + "/file",
        {{"q", segment}, {"tags", std::vector<std::string>{segment, "x"}}, {"offset", 50}});
    check(url.find_first_of(" \r\n") == std::string::npos, "a request address has no blanks");
    // Built from the typed text, not from address, so the comparison covers the client's own
    // normalising.
    tavlo::core::TavloApi api(typed);
    check(api.baseText() == address, "the client keeps the normalised address");
    return 0;
}
