// libcurl, opened when the first request is made instead of at start-up.
//
// libcurl pulls two dozen libraries into the process (TLS, Kerberos, LDAP,
// SSH, RTMP, IDN, …); the sign-in screen needs none of them to appear. So the
// core does not link libcurl: this file defines each libcurl function the
// core calls, with the header's own signature, as a forwarder that opens
// libcurl (the ABI the core was compiled against, libcurl.so.4) the first
// time any of them runs and calls the real function. The rest of the core
// uses libcurl as usual. A libcurl function used anywhere in the core needs
// its forwarder here; without one the app library does not link.
//
// Without libcurl (a broken installation) every forwarder fails the way
// libcurl itself reports failures (a null handle, an error code whose text
// names the missing library), so requests fail with that message instead of
// the app ending.

// The forwarders take the variadic functions' arguments themselves, so the
// header's type-checking macros must not replace them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <glib.h>

#include <cstdarg>
#include <mutex>
#include <string>

namespace {

constexpr const char* k_library = "libcurl.so.4";

struct Library {
    void* handle = nullptr;
    std::string failure;  // why it could not be opened
};

const Library& library() {
    static Library opened;
    static std::once_flag once;
    std::call_once(once, [] {
        opened.handle = dlopen(k_library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (opened.handle == nullptr) {
            const char* reason = dlerror();
            opened.failure = reason != nullptr ? reason : std::string(k_library) + " is missing";
            g_critical("no requests can be made: %s", opened.failure.c_str());
        }
    });
    return opened;
}

// The real function `name` of libcurl, or null without libcurl.
template <typename Function>
Function real(const char* name) {
    const Library& curl = library();
    return curl.handle != nullptr ? reinterpret_cast<Function>(dlsym(curl.handle, name)) : nullptr;
}

// The real function of a forwarder, looked up once: `forward` in its body.
#define TAVLO_FORWARD(name) static const auto forward = real<decltype(&::name)>(#name)

// An option's value, read from the variadic arguments by the option's type,
// the way libcurl reads it.
struct OptionValue {
    long number = 0;
    void* pointer = nullptr;
    curl_off_t offset = 0;
    int type = CURLOPTTYPE_LONG;
};

OptionValue optionValue(int option, va_list& arguments) {
    OptionValue value;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        value.number = va_arg(arguments, long);
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        value.type = CURLOPTTYPE_OBJECTPOINT;
        value.pointer = va_arg(arguments, void*);
    } else if (option < CURLOPTTYPE_OFF_T) {
        // Function pointers travel through variadic arguments like any
        // other pointer on every platform this builds for.
        value.type = CURLOPTTYPE_FUNCTIONPOINT;
        value.pointer = va_arg(arguments, void*);
    } else if (option < CURLOPTTYPE_BLOB) {
        value.type = CURLOPTTYPE_OFF_T;
        value.offset = va_arg(arguments, curl_off_t);
    } else {
        value.type = CURLOPTTYPE_BLOB;
        value.pointer = va_arg(arguments, void*);
    }
    return value;
}

template <typename Result, typename Handle, typename Option>
Result setOption(Result (*set)(Handle, Option, ...), Handle handle, Option option,
                 const OptionValue& value) {
    switch (value.type) {
        case CURLOPTTYPE_LONG:
            return set(handle, option, value.number);
        case CURLOPTTYPE_OFF_T:
            return set(handle, option, value.offset);
        default:
            return set(handle, option, value.pointer);
    }
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    TAVLO_FORWARD(curl_global_init);
    if (forward == nullptr)
        return CURLE_FAILED_INIT;
    return forward(flags);
}

CURL* curl_easy_init() {
    TAVLO_FORWARD(curl_easy_init);
    if (forward == nullptr)
        return nullptr;
    return forward();
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    TAVLO_FORWARD(curl_easy_setopt);
    if (forward == nullptr)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    const OptionValue value = optionValue(option, arguments);
    va_end(arguments);
    return setOption(forward, handle, option, value);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    TAVLO_FORWARD(curl_easy_getinfo);
    if (forward == nullptr)
        return CURLE_FAILED_INIT;
    // Every piece of information is written through one pointer.
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return forward(handle, info, target);
}

void curl_easy_cleanup(CURL* handle) {
    TAVLO_FORWARD(curl_easy_cleanup);
    if (forward == nullptr)
        return;
    forward(handle);
}

const char* curl_easy_strerror(CURLcode code) {
    TAVLO_FORWARD(curl_easy_strerror);
    if (forward == nullptr)
        return library().failure.c_str();
    return forward(code);
}

CURLM* curl_multi_init() {
    TAVLO_FORWARD(curl_multi_init);
    if (forward == nullptr)
        return nullptr;
    return forward();
}

CURLMcode curl_multi_setopt(CURLM* handle, CURLMoption option, ...) {
    TAVLO_FORWARD(curl_multi_setopt);
    if (forward == nullptr)
        return CURLM_BAD_HANDLE;
    va_list arguments;
    va_start(arguments, option);
    const OptionValue value = optionValue(option, arguments);
    va_end(arguments);
    return setOption(forward, handle, option, value);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    TAVLO_FORWARD(curl_multi_add_handle);
    if (forward == nullptr)
        return CURLM_BAD_HANDLE;
    return forward(multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    TAVLO_FORWARD(curl_multi_remove_handle);
    if (forward == nullptr)
        return CURLM_BAD_HANDLE;
    return forward(multi, easy);
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int mask, int* running) {
    TAVLO_FORWARD(curl_multi_socket_action);
    if (forward == nullptr)
        return CURLM_BAD_HANDLE;
    return forward(multi, socket, mask, running);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    TAVLO_FORWARD(curl_multi_info_read);
    if (forward == nullptr)
        return nullptr;
    return forward(multi, left);
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    TAVLO_FORWARD(curl_multi_cleanup);
    if (forward == nullptr)
        return CURLM_BAD_HANDLE;
    return forward(multi);
}

const char* curl_multi_strerror(CURLMcode code) {
    TAVLO_FORWARD(curl_multi_strerror);
    if (forward == nullptr)
        return library().failure.c_str();
    return forward(code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    TAVLO_FORWARD(curl_slist_append);
    if (forward == nullptr)
        return nullptr;
    return forward(list, text);
}

void curl_slist_free_all(curl_slist* list) {
    TAVLO_FORWARD(curl_slist_free_all);
    if (forward == nullptr)
        return;
    forward(list);
}

CURLU* curl_url() {
    TAVLO_FORWARD(curl_url);
    if (forward == nullptr)
        return nullptr;
    return forward();
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    TAVLO_FORWARD(curl_url_set);
    if (forward == nullptr)
        return CURLUE_OUT_OF_MEMORY;
    return forward(url, part, content, flags);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    TAVLO_FORWARD(curl_url_get);
    if (forward == nullptr)
        return CURLUE_OUT_OF_MEMORY;
    return forward(url, part, content, flags);
}

void curl_url_cleanup(CURLU* url) {
    TAVLO_FORWARD(curl_url_cleanup);
    if (forward == nullptr)
        return;
    forward(url);
}

void curl_free(void* pointer) {
    TAVLO_FORWARD(curl_free);
    if (forward == nullptr)
        return;
    forward(pointer);
}

}  // extern "C"
