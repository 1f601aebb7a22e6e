// The user's language, country and locale conventions on Linux: the language and
// country come from the locale variables (LC_ALL, then LC_MESSAGES, then LANG), the
// conventions from the C library's locale data for the user's locale.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os.h"

namespace {

// The locale name that decides the language: the first variable that is set and not
// empty. "C" when none is.
std::string user_locale_name() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

void copy_text(char* dst, size_t size, const std::string& text) {
    if (!size) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // Never cut a UTF-8 sequence in two.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

// Converts text from the locale's character set to UTF-8; bytes that cannot be
// converted become '?'.
std::string to_utf8(const char* text, const char* codeset) {
    std::string in = text ? text : "";
    if (!codeset || !*codeset || strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0)
        return in;
    bool ascii = true;
    for (unsigned char c : in) ascii = ascii && c < 128;
    if (ascii) return in;
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char& c : in)
            if (static_cast<unsigned char>(c) >= 128) c = '?';
        return in;
    }
    std::string out;
    char* src = in.data();
    size_t left = in.size();
    while (left > 0) {
        char buf[256];
        char* dst = buf;
        size_t room = sizeof buf;
        size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            out += '?';
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

int os_user_language(char* code, size_t size) {
    std::string name = user_locale_name();
    std::string lang;
    for (char c : name) {
        if (c == '_' || c == '.' || c == '@' || c == '-') break;
        lang += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lang == "c" || lang == "posix") lang.clear();
    copy_text(code, size, lang);
    return lang.empty() ? 0 : 1;
}

int os_user_country(char* code, size_t size) {
    std::string name = user_locale_name();
    std::string country;
    size_t us = name.find_first_of("_-");
    size_t stop = name.find_first_of(".@");
    if (us != std::string::npos && (stop == std::string::npos || us < stop)) {
        for (size_t i = us + 1; i < name.size() && name[i] != '.' && name[i] != '@'; ++i)
            country += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    copy_text(code, size, country);
    return country.empty() ? 0 : 1;
}

int os_locale_info(LocaleInfo* out) {
    std::memset(out, 0, sizeof *out);
    // The user's locale when the system has its data, else the C locale's conventions.
    locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!loc) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!loc) return 0;
    const char* codeset = nl_langinfo_l(CODESET, loc);
    auto get = [&](nl_item item) { return to_utf8(nl_langinfo_l(item, loc), codeset); };

    std::string language;
#ifdef _NL_IDENTIFICATION_LANGUAGE
    language = get(_NL_IDENTIFICATION_LANGUAGE);
#endif
    if (language.empty()) {
        char code[16];
        os_user_language(code, sizeof code);
        language = *code ? code : "English";
    }
    copy_text(out->language, sizeof out->language, language);
    copy_text(out->decimal_point, sizeof out->decimal_point, get(RADIXCHAR));
    copy_text(out->thousands_separator, sizeof out->thousands_separator, get(THOUSEP));
    // The currency text starts with a position mark ('-', '+' or '.').
    std::string currency = get(CRNCYSTR);
    if (!currency.empty() && (currency[0] == '-' || currency[0] == '+' || currency[0] == '.'))
        currency.erase(0, 1);
    copy_text(out->currency, sizeof out->currency, currency);
    static const nl_item days[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    static const nl_item abdays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    static const nl_item months[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                       MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item abmonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                         ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    for (int i = 0; i < 7; ++i) {
        copy_text(out->days[i], sizeof out->days[i], get(days[i]));
        copy_text(out->abbreviated_days[i], sizeof out->abbreviated_days[i], get(abdays[i]));
    }
    for (int i = 0; i < 12; ++i) {
        copy_text(out->months[i], sizeof out->months[i], get(months[i]));
        copy_text(out->abbreviated_months[i], sizeof out->abbreviated_months[i], get(abmonths[i]));
    }
    std::string date = get(D_FMT), time = get(T_FMT);
    copy_text(out->date_time_format, sizeof out->date_time_format, date + " " + time);
    // The C library has no long date picture of its own: the long form spells out the
    // weekday and the month.
    copy_text(out->date_format, sizeof out->date_format, "%A %d %B %Y");
    copy_text(out->short_date_format, sizeof out->short_date_format, date);
    copy_text(out->time_format, sizeof out->time_format, time);
    freelocale(loc);
    return 1;
}
