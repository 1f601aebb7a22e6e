// The "locale" library: the language and country identifiers with their ISO codes,
// catalog strings and date formatting with the user's locale.
#include "libs/locale_lib.h"

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/locale_codes.h"
#include "files/catalog.h"
#include "platform/os.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Identifiers are the positions in these lists ("LANGUAGE_" and "COUNTRY_" prefixed).
constexpr const char* kLanguageNames[] = {
    "ENGLISH", "GERMAN", "DUTCH", "ITALIAN", "FRENCH", "SPANISH", "PORTUGUESE", "SWEDISH",
    "DANISH", "FINNISH", "NORWEGIAN", "POLISH", "HUNGARIAN", "GREEK", "CZECH", "TURKISH",
    "CROATIAN", "RUSSIAN", "UNKNOWN", "ABKHAZIAN", "AFAR", "AFRIKAANS", "AKAN", "ALBANIAN",
    "AMHARIC", "ARABIC", "ARAGONESE", "ARMENIAN", "ASSAMESE", "AVARIC", "AVESTAN", "AYMARA",
    "AZERBAIJANI", "BAMBARA", "BASHKIR", "BASQUE", "BELARUSIAN", "BENGALI", "BIHARI", "BISLAMA",
    "BOSNIAN", "BRETON", "BULGARIAN", "BURMESE", "CATALAN", "CHAMORRO", "CHECHEN", "CHICHEWA",
    "CHINESE", "CHUVASH", "CORNISH", "CORSICAN", "CREE", "DIVEHI", "DZONGKHA", "ESPERANTO",
    "ESTONIAN", "EWE", "FAROESE", "FIJIAN", "FULAH", "GALICIAN", "GEORGIAN", "GREENLANDIC",
    "GUARANI", "GUJARATI", "HAITIAN", "HAUSA", "HEBREW", "HERERO", "HINDI", "HIRIMOTU",
    "INTERLINGUA", "INDONESIAN", "INTERLINGUE", "IRISH", "IGBO", "INUPIAQ", "IDO", "ICELANDIC",
    "INUKTITUT", "JAPANESE", "JAVANESE", "KANNADA", "KANURI", "KASHMIRI", "KAZAKH",
    "CENTRALKHMER", "KIKUYU", "KINYARWANDA", "KIRGHIZ", "KOMI", "KONGO", "KOREAN", "KURDISH",
    "KUANYAMA", "LATIN", "LUXEMBOURGISH", "GANDA", "LIMBURGAN", "LINGALA", "LAO", "LITHUANIAN",
    "LUBAKATANGA", "LATVIAN", "MANX", "MACEDONIAN", "MALAGASY", "MALAY", "MALAYALAM", "MALTESE",
    "MAORI", "MARATHI", "MARSHALLESE", "MONGOLIAN", "NAURU", "NAVAJO", "NORTHNDEBELE", "NEPALI",
    "NDONGA", "NORWEGIANBOKMAL", "NORWEGIANNYNORSK", "SICHUANYI", "SOUTHNDEBELE", "OCCITAN",
    "OJIBWA", "CHURCHSLAVIC", "OROMO", "ORIYA", "OSSETIAN", "PANJABI", "PALI", "PERSIAN",
    "PASHTO", "QUECHUA", "ROMANSH", "RUNDI", "ROMANIAN", "SANSKRIT", "SARDINIAN", "SINDHI",
    "NORTHERNSAMI", "SAMOAN", "SANGO", "SERBIAN", "GAELIC", "SHONA", "SINHALA", "SLOVAK",
    "SLOVENIAN", "SOMALI", "SOUTHERNSOTHO", "SUNDANESE", "SWAHILI", "SWATI", "TAMIL", "TELUGU",
    "TAJIK", "THAI", "TIGRINYA", "TIBETAN", "TURKMEN", "TAGALOG", "TSWANA", "TONGA", "TSONGA",
    "TATAR", "TWI", "TAHITIAN", "UIGHUR", "UKRAINIAN", "URDU", "UZBEK", "VENDA", "VIETNAMESE",
    "WALLOON", "WELSH", "WOLOF", "WESTERNFRISIAN", "XHOSA", "YIDDISH", "YORUBA", "ZHUANG",
    "ZULU",
};
// The order is the contract: a name's position becomes its number in scripts, so GERMANY is 9 and
// UNKNOWN is 38. Inserting or moving an entry renumbers those after it; a new name belongs at the
// end.
constexpr const char* kCountryNames[] = {
    "UK", "USA", "AUSTRALIA", "BELGIUM", "BULGARIA", "BRAZIL", "CANADA", "CZECHREPUBLIC",
    "DENMARK", "GERMANY", "SPAIN", "FRANCE", "GREECE", "ITALY", "LIECHTENSTEIN", "LITHUANIA",
    "LUXEMBOURG", "HUNGARY", "MALTA", "MONACO", "NETHERLANDS", "NORWAY", "POLAND", "PORTUGAL",
    "ROMANIA", "RUSSIA", "SANMARINO", "SLOVAKIA", "SLOVENIA", "SWITZERLAND", "FINLAND",
    "SWEDEN", "TURKEY", "IRELAND", "AUSTRIA", "ICELAND", "ANDORRA", "UKRAINE", "UNKNOWN",
    "AFGHANISTAN", "ALANDISLANDS", "ALBANIA", "ALGERIA", "AMERICANSAMOA", "ANGOLA", "ANGUILLA",
    "ANTARCTICA", "ANTIGUAANDBARBUDA", "ARGENTINA", "ARMENIA", "ARUBA", "AZERBAIJAN", "BAHAMAS",
    "BAHRAIN", "BANGLADESH", "BARBADOS", "BELARUS", "BELIZE", "BENIN", "BERMUDA", "BHUTAN",
    "BOLIVIA", "BESISLANDS", "BOSNIAANDHERZEGOVINA", "BOTSWANA", "BOUVETISLAND", "BRUNEI",
    "BURKINAFASO", "BURUNDI", "CAMBODIA", "CAMEROON", "CAPEVERDE", "CAYMANISLANDS",
    "CENTRALAFRICANREPUBLIC", "CHAD", "CHILE", "CHINA", "CHRISTMASISLAND", "COCOSISLANDS",
    "COLOMBIA", "COMOROS", "CONGO", "COOKISLANDS", "COSTARICA", "IVORYCOAST", "CROATIA", "CUBA",
    "CURACAO", "CYPRUS", "DJIBOUTI", "DOMINICA", "DOMINICANREPUBLIC", "DRCONGO", "ECUADOR",
    "EGYPT", "ELSALVADOR", "EQUATORIALGUINEA", "ERITREA", "ESTONIA", "ETHIOPIA",
    "FALKLANDISLANDS", "FAROEISLANDS", "FIJI", "FRENCHGUIANA", "FRENCHPOLYNESIA", "GABON",
    "GAMBIA", "GEORGIA", "GHANA", "GIBRALTAR", "GREENLAND", "GRENADA", "GUADELOUPE", "GUAM",
    "GUATEMALA", "GUERNSEY", "GUINEA", "GUINEABISSAU", "GUYANA", "HAITI", "HOLYSEE", "HONDURAS",
    "HONGKONG", "INDIA", "INDONESIA", "IRAN", "IRAQ", "ISLEOFMAN", "ISRAEL", "JAMAICA", "JAPAN",
    "JERSEY", "JORDAN", "KAZAKHSTAN", "KENYA", "KIRIBATI", "NORTHKOREA", "SOUTHKOREA", "KUWAIT",
    "KYRGYZSTAN", "LAOS", "LATVIA", "LEBANON", "LESOTHO", "LIBERIA", "LIBYA", "MACAO",
    "MACEDONIA", "MADAGASCAR", "MALAWI", "MALAYSIA", "MALDIVES", "MALI", "MARSHALLISLANDS",
    "MARTINIQUE", "MAURITANIA", "MAURITIUS", "MAYOTTE", "MEXICO", "MICRONESIA", "MOLDOVA",
    "MONGOLIA", "MONTENEGRO", "MONTSERRAT", "MOROCCO", "MOZAMBIQUE", "MYANMAR", "NAMIBIA",
    "NAURU", "NEPAL", "NEWCALEDONIA", "NEWZEALAND", "NICARAGUA", "NIGER", "NIGERIA", "NIUE",
    "NORFOLKISLAND", "OMAN", "PAKISTAN", "PALAU", "PALESTINE", "PANAMA", "PAPUANEWGUINEA",
    "PARAGUAY", "PERU", "PHILIPPINES", "PITCAIRN", "PUERTORICO", "QATAR", "REUNION", "RWANDA",
    "SAINTBARTHELEMY", "SAINTHELENA", "SAINTKITTSANDNEVIS", "SAINTLUCIA", "SAINTVINCENT",
    "SAMOA", "SAOTOMEANDPRINCIPE", "SAUDIARABIA", "SENEGAL", "SERBIA", "SEYCHELLES",
    "SIERRALEONE", "SINGAPORE", "SOLOMONISLANDS", "SOMALIA", "SOUTHAFRICA", "SOUTHSUDAN",
    "SRILANKA", "SUDAN", "SURINAME", "SWAZILAND", "SYRIA", "TAIWAN", "TAJIKISTAN", "TANZANIA",
    "THAILAND", "TIMOR", "TOGO", "TONGA", "TRINIDADANDTOBAGO", "TUNISIA", "TURKMENISTAN",
    "TUVALU", "UGANDA", "UAE", "URUGUAY", "UZBEKISTAN", "VANUATU", "VENEZUELA", "VIETNAM",
    "YEMEN", "ZAMBIA",
};

constexpr int kLanguageCount = sizeof(kLanguageNames) / sizeof(kLanguageNames[0]);
constexpr int kCountryCount = sizeof(kCountryNames) / sizeof(kCountryNames[0]);
// Catches a name added or lost by accident. It can't catch two names that changed places, which
// would compile and silently swap their identifiers.
static_assert(kLanguageCount == 184 && kCountryCount == 233);

// Both prefixes are arrays, not pointers, because locale_names_bytes takes their size with sizeof.
constexpr const char kLanguagePrefix[] = "LANGUAGE_";
constexpr const char kCountryPrefix[] = "COUNTRY_";

constexpr size_t locale_text_length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Computes the exact size of the text block that locale_make_names fills, so both must count
// alike. sizeof of a prefix includes its closing 0, which pays for the 0 stored after each name:
// LANGUAGE_ENGLISH takes 10 + 7 = 17 bytes.
constexpr size_t locale_names_bytes() {
    size_t n = 0;
    for (const char* name : kLanguageNames) n += sizeof kLanguagePrefix + locale_text_length(name);
    for (const char* name : kCountryNames) n += sizeof kCountryPrefix + locale_text_length(name);
    return n;
}

// The constants' names, "LANGUAGE_<name>" then "COUNTRY_<name>", each 0-ended, one after
// another, with where each begins: written by the compiler, so start-up builds no strings.
struct LocaleConstantNames {
    char text[locale_names_bytes()];
    // Offsets into text: language i is at index i, country i at kLanguageCount + i.
    // locale_lib_init relies on this split.
    uint16_t start[kLanguageCount + kCountryCount];
};

constexpr LocaleConstantNames locale_make_names() {
    LocaleConstantNames out{};
    size_t at = 0;
    // Appends one name at the running offset and notes where it began. LANGUAGE_ENGLISH fills
    // bytes 0 to 16, so LANGUAGE_GERMAN starts at 17.
    const auto put = [&](const char* prefix, const char* name, int index) {
        out.start[index] = static_cast<uint16_t>(at);
        for (size_t k = 0; prefix[k]; ++k) out.text[at++] = prefix[k];
        for (size_t k = 0; name[k]; ++k) out.text[at++] = name[k];
        out.text[at++] = 0;
    };
    for (int i = 0; i < kLanguageCount; ++i) put(kLanguagePrefix, kLanguageNames[i], i);
    for (int i = 0; i < kCountryCount; ++i) put(kCountryPrefix, kCountryNames[i], kLanguageCount + i);
    return out;
}

constexpr LocaleConstantNames kLocaleConstantNames = locale_make_names();
// Every start offset lies below this total, so the bound guarantees that the narrowing to uint16_t
// in locale_make_names loses nothing.
static_assert(locale_names_bytes() <= 65535);

void args(VMState* L, int min, int max) { check_arg_count(L, min, max, 0, 0); }

// The library's current catalog is g_script_catalog of the catalog reader, which the
// plugin interface also reads.
bool locale_catalog_open(VMState* L, const char* name, const void* direntries) {
    // Overwrites the global without closing what it held, so callers must run locale_free_all
    // first. direntries must be null or point to a vector of AppletLinkedFile, since the cast
    // can't check it.
    g_script_catalog =
        cat_open_wrap(L, name, static_cast<const std::vector<AppletLinkedFile>*>(direntries));
    return g_script_catalog != nullptr;
}

// Returns false and leaves *out alone when no catalog is open or the reader gives null for the id.
// An empty text still counts as found.
bool locale_catalog_string(int32_t id, std::string* out) {
    if (!g_script_catalog) return false;
    const char* text = cat_get_string_wrap(g_script_catalog, id, nullptr);
    if (!text) return false;
    *out = text;
    return true;
}

int32_t int_arg(VMState* L, int index) {
    int64_t v = vm_check_integer(L, index);
    // Values that don't fit 32 bits become -1, which both callers treat as an unknown identifier.
    // Plain truncation would turn 4294967296 into 0, a valid language and country.
    if (v < INT32_MIN || v > INT32_MAX) return -1;
    return static_cast<int32_t>(v);
}

// ---- catalogs ----

int lc_open_catalog(VMState* L) {
    args(L, 1, 2);
    size_t len = 0;
    const char* name = vm_check_string(L, 1, &len);
    const void* direntries = nullptr;
    if (vm_is_table(L, 2)) {
        vm_push_string(L, "__direntries");
        vm_get_table(L, 2);
        // Only a pointer value is taken; a missing key or any other type leaves direntries null,
        // and the catalog is then opened by name alone. The pop removes the looked-up value either
        // way.
        if (vm_type(L, -1) == VT_POINTER) direntries = vm_to_pointer(L, -1);
        vm_pop(L, 1);
    } else if (vm_get_top(L) >= 2 && !vm_is_nil(L, 2)) {
        vm_check_number(L, 2);  // a version; the reader does not use it
    }
    const char* notice = get_catalog_message(902);
    print_catalog_message(notice && *notice ? notice : "Opening catalog %s", name, 1);
    // The old catalog goes first because locale_catalog_open replaces the global pointer. A failed
    // open therefore leaves no catalog, and GetCatalogString answers with its defaults until
    // another open succeeds.
    locale_free_all();
    bool opened = locale_catalog_open(L, name, direntries);
    // Failure is only printed. The command returns normally without a result, so the script
    // carries on.
    if (opened) print_done();
    else print_failed();
    return 0;
}

int lc_close_catalog(VMState* L) {
    args(L, 0, 0);
    // With no catalog open this does nothing, so a script may close twice.
    locale_free_all();
    return 0;
}

int lc_get_catalog_string(VMState* L) {
    args(L, 2, 2);
    int64_t id = vm_check_integer(L, 1);
    size_t len = 0;
    const char* def = vm_check_string(L, 2, &len);
    std::string text;
    // The range test comes before the cast, so an id that is negative or above INT32_MAX gets the
    // default instead of wrapping to some other string's id. The default is pushed with its own
    // length, so zero bytes inside it survive.
    if (id >= 0 && id <= INT32_MAX && locale_catalog_string(static_cast<int32_t>(id), &text))
        vm_push_lstring(L, text.data(), text.size());
    else
        vm_push_lstring(L, def, len);
    return 1;
}

// ---- the user's settings ----

int lc_get_system_language(VMState* L) {
    args(L, 0, 0);
    char code[16];
    int id = LANGUAGE_UNKNOWN;
    // The buffer is read only when the platform call succeeds; otherwise the answer stays
    // LANGUAGE_UNKNOWN. lc_get_system_country follows the same pattern.
    if (os_user_language(code, sizeof code)) id = language_id_from_code(code);
    vm_push_number(L, id);
    return 1;
}

int lc_get_system_country(VMState* L) {
    args(L, 0, 0);
    char code[16];
    int id = COUNTRY_UNKNOWN;
    if (os_user_country(code, sizeof code)) id = country_id_from_code(code);
    vm_push_number(L, id);
    return 1;
}

// Pushes a text of the platform (UTF-8) in the program's encoding; characters above 255
// become '?' when the UTF-8 mode is off.
int push_platform_text(VMState* L, const char* text) {
    if (text_utf8_mode) {
        vm_push_string(L, text);
        return 0;
    }
    std::string latin;
    // Decodes one UTF-8 sequence per turn into one output byte. C3 A4 gives (3 << 6) | 0x24 =
    // 0xE4, stored as that byte; E2 82 AC gives 0x20AC, which is above 255 and becomes '?'.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        uint32_t cp = *p;
        // The lead byte's top bits give the sequence length: 110 means two bytes, 1110 three,
        // 11110 four. Anything else, including a stray continuation byte, counts as one.
        int n = cp < 0x80 ? 1 : (cp >> 5) == 6 ? 2 : (cp >> 4) == 14 ? 3 : (cp >> 3) == 30 ? 4 : 1;
        if (n > 1) {
            // Keeps only the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F
            // for three and 0x07 for four.
            cp &= 0x3F >> (n - 1);
            for (int i = 1; i < n; ++i) {
                if ((p[i] & 0xC0) != 0x80) {
                    n = 1;
                    cp = '?';
                    break;
                }
                cp = (cp << 6) | (p[i] & 0x3F);
            }
        } else if (cp >= 0x80) {
            cp = '?';
        }
        latin += cp <= 255 ? static_cast<char>(cp) : '?';
        p += n;
    }
    vm_push_lstring(L, latin.data(), latin.size());
    return 0;
}

// Expects the target table on top of the stack. The key and the one value push_platform_text
// leaves above it put the table at -3, and it must be on top again for the next field.
void set_text_field(VMState* L, const char* key, const char* text) {
    vm_push_string(L, key);
    push_platform_text(L, text);
    vm_raw_set(L, -3);
}

// N can't be deduced, because names is a pointer to 80-byte rows. The caller has to state it, and
// it must not exceed the number of rows in the array.
template <size_t N>
void set_list_field(VMState* L, const char* key, const char (*names)[80]) {
    vm_push_string(L, key);
    vm_new_table(L);
    for (size_t i = 0; i < N; ++i) {
        push_platform_text(L, names[i]);
        // The lists count from 0, so days run from 0 to 6 and months from 0 to 11.
        vm_raw_set_index(L, -2, static_cast<int>(i));
    }
    vm_raw_set(L, -3);
}

int lc_get_locale_info(VMState* L) {
    args(L, 0, 0);
    // Owned by this function and released after the last field is set. Failure returns before
    // anything is pushed.
    auto* info = static_cast<LocaleInfo*>(sys_alloc(sizeof(LocaleInfo), 1));
    if (!info) return ERR_MEM;
    os_locale_info(info);
    vm_new_table(L);
    // Without locale data for the user's language the platform knows only its code:
    // the English name of the language stands in for it.
    std::string language = info->language;
    char code[16];
    // Equality with the bare code is the sign that the platform had no proper name. A real name is
    // left as the platform gave it.
    if (os_user_language(code, sizeof code) && language == code) {
        int id = language_id_from_code(code);
        if (const char* english = language_english_name(id)) {
            language = english;
            // Only the first letter is raised. The cast to unsigned char is needed because toupper
            // is undefined for negative values other than EOF.
            if (!language.empty()) language[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(language[0])));
        }
    }
    set_text_field(L, "language", language.c_str());
    set_text_field(L, "decimalpoint", info->decimal_point);
    set_text_field(L, "thousandseparator", info->thousands_separator);
    set_text_field(L, "currency", info->currency);
    set_text_field(L, "datetimeformat", info->date_time_format);
    set_text_field(L, "timeformat", info->time_format);
    set_text_field(L, "dateformat", info->date_format);
    set_text_field(L, "shortdateformat", info->short_date_format);
    set_list_field<7>(L, "days", info->days);
    set_list_field<7>(L, "abdays", info->abbreviated_days);
    set_list_field<12>(L, "months", info->months);
    set_list_field<12>(L, "abmonths", info->abbreviated_months);
    // Must stay after the last field, since the setters above read straight from info.
    sys_free(info);
    return 1;
}

int lc_is_unicode(VMState* L) {
    args(L, 0, 0);
    vm_push_number(L, text_utf8_mode ? 1 : 0);
    return 1;
}

int lc_get_country_info(VMState* L) {
    args(L, 1, 1);
    const char* code2 = nullptr;
    const char* code3 = nullptr;
    int32_t id = int_arg(L, 1);
    // The sign test comes first, so the -1 from int_arg never reaches the lookup. If either code
    // is missing both are replaced, so the result never mixes a real code with a placeholder.
    if (id < 0 || !country_info_by_id(id, &code2, &code3) || !code2 || !code3) {
        code2 = "??";
        code3 = "???";
    }
    vm_new_table(L);
    set_field_string(L, "alpha2", code2);
    set_field_string(L, "alpha3", code3);
    return 1;
}

int lc_get_language_info(VMState* L) {
    args(L, 1, 1);
    const char* code = nullptr;
    const char* name = nullptr;
    int32_t id = int_arg(L, 1);
    std::string lower = "unknown";
    if (id >= 0 && language_info_by_id(id, &code, &name) && code && name) {
        lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
        code = "??";
    }
    vm_new_table(L);
    set_field_string(L, "code", code);
    set_field_string(L, "name", lower.c_str());
    return 1;
}

// Reads the system's date text "DD-Mon-YYYY HH:MM:SS" (exactly 20 bytes) into tm.
bool parse_date_text(const char* text, size_t len, std::tm* tm) {
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    // The fixed length makes the fixed offsets below valid: day at 0, month at 3, year at 7, hour
    // at 12, minute at 15, second at 18.
    if (len != 20 || std::memchr(text, 0, len)) return false;
    int month = -1;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int i = 0; i < 3; ++i)
            if (std::tolower(static_cast<unsigned char>(text[3 + i])) != months[m][i]) same = false;
        if (same) month = m;
    }
    if (month < 0) return false;
    // Reads digits from the offset up to the first non-digit, giving 0 if there are none. The
    // limit on v stops it at six digits, so it can't overflow; a number that runs too long fails
    // the range check instead.
    auto number = [&](int at) {
        long v = 0;
        for (int i = at; i < 20 && std::isdigit(static_cast<unsigned char>(text[i])) && v < 100000; ++i)
            v = v * 10 + (text[i] - '0');
        return static_cast<int>(v);
    };
    int day = number(0), year = number(7), hour = number(12), minute = number(15), second = number(18);
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: February has 29 days in 2024 and 2000 but 28 in 1900.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int month_days = lengths[month] + (month == 1 && leap ? 1 : 0);
    // No lower limits are needed for the time because number never returns a negative value.
    // Rejection happens before *tm is written, so the caller's structure stays unchanged.
    if (year < 1 || year > 2999 || day < 1 || day > month_days || hour > 23 || minute > 59 || second > 59)
        return false;
    *tm = std::tm{};
    tm->tm_mday = day;
    tm->tm_mon = month;
    // The C library counts years from 1900, so 2024 is stored as 124; months already count from 0.
    tm->tm_year = year - 1900;
    tm->tm_hour = hour;
    tm->tm_min = minute;
    tm->tm_sec = second;
    return true;
}

int lc_format_date(VMState* L) {
    args(L, 2, 3);
    size_t flen = 0, dlen = 0;
    const char* format = vm_check_string(L, 1, &flen);
    const char* date = vm_check_string(L, 2, &dlen);
    int64_t dst = vm_opt_integer(L, 3, -1);
    // The C library's conversion codes; "%-" (no leading zeros) is understood as it is.
    if (flen > 255 || std::memchr(format, 0, flen)) return ERR_WRONGUSAGE;
    std::tm tm{};
    if (!parse_date_text(date, dlen, &tm)) return ERR_INVALIDDATE;
    // An omitted or negative argument becomes -1, which lets mktime decide whether daylight saving
    // applies. Any positive number is folded to 1.
    tm.tm_isdst = dst < 0 ? -1 : (dst > 0 ? 1 : 0);
    // Called for its effect on tm, not its result: it fills in the weekday and day of the year.
    // Without it 1 January 2024 would format as a Sunday, weekday 0, instead of a Monday.
    std::mktime(&tm);
    std::string previous;
    // The name is copied because a later setlocale call may overwrite the returned string.
    if (const char* p = std::setlocale(LC_TIME, nullptr)) previous = p;
    // An empty name selects the user's locale, giving strftime the local day and month names. The
    // setting belongs to the whole process, so it is put back right after the one call that needs
    // it.
    std::setlocale(LC_TIME, "");
    std::vector<char> out(4096);
    // strftime returns 0 when the text doesn't fit and then leaves the buffer undefined, so only
    // the first n bytes are ever used. An empty format skips the call and gives an empty text.
    size_t n = flen ? std::strftime(out.data(), out.size(), format, &tm) : 0;
    std::setlocale(LC_TIME, previous.empty() ? "C" : previous.c_str());
    if (n > 255) n = 255;  // results are cut to 255 bytes
    vm_push_lstring(L, out.data(), n);
    return 1;
}

// The null pair ends the table; registration gets no count, so it must stay last.
const CommandEntry kLocaleCommands[] = {
    {"OpenCatalog", lc_open_catalog},
    {"CloseCatalog", lc_close_catalog},
    {"GetCatalogString", lc_get_catalog_string},
    {"GetSystemLanguage", lc_get_system_language},
    {"GetSystemCountry", lc_get_system_country},
    {"IsUnicode", lc_is_unicode},
    {"GetCountryInfo", lc_get_country_info},
    {"GetLanguageInfo", lc_get_language_info},
    {"GetLocaleInfo", lc_get_locale_info},
    {"FormatDate", lc_format_date},
    {nullptr, nullptr},
};

}  // namespace

void locale_free_all() {
    // Clearing the pointer after closing keeps a second call from closing the same catalog twice,
    // and lets locale_catalog_string see that none is open.
    if (g_script_catalog) cat_close_wrap(g_script_catalog);
    g_script_catalog = nullptr;
}

int locale_lib_init(VMState* vm) {
    // A registration error is passed on before any constants are added.
    if (int e = register_library_commands(vm, kLocaleCommands, "locale")) return e;
    // The rows are made once and kept by the constant store.
    static const std::vector<ConstantEntry> rows = [] {
        std::vector<ConstantEntry> r;
        r.reserve(kLanguageCount + kCountryCount + 1);
        for (int i = 0; i < kLanguageCount + kCountryCount; ++i) {
            // Numbering restarts for countries: row 183 is LANGUAGE_ZULU with 183, row 184 is
            // COUNTRY_UK with 0, and row 193 is COUNTRY_GERMANY with 9.
            double id = i < kLanguageCount ? i : i - kLanguageCount;
            // The name points into the compile-time text block, which lives as long as the
            // program, so no row owns a string.
            r.push_back(ConstantEntry{kLocaleConstantNames.text + kLocaleConstantNames.start[i], nullptr, id});
        }
        // The null name marks the end, since only the address of the first row is handed over. The
        // extra 1 in reserve is for this row.
        r.push_back(ConstantEntry{nullptr, nullptr, 0});
        return r;
    }();
    vm_register_static_constants(vm, rows.data());
    return 0;
}
