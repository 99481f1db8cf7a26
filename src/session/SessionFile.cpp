/*
 * Writes and reads the session document as indented JSON tagged with a format name and version.
 * Reading checks format and version first. It then reads members in dependency order (tabs,
 * active, recording, references), then the math and X–Y sources that refer back to them. A Reader
 * validates every value and turns each failure into a damaged-file text naming where it happened.
 * Any failure yields nullopt; the file functions wrap this in writeFileAtomically and a
 * size-capped readWholeFile.
 */
#include "session/SessionFile.h"

#include "platform/AtomicFile.h"
#include "support/Tr.h"

#include <limits>

namespace scope {
namespace {

// The "format" value that sessionFromText requires before reading anything else.
constexpr const char* FormatName = "scope-session";
// 4 << 20 is 4194304 bytes, the limit passed to readWholeFile.
constexpr std::size_t MaxFileBytes = 4u << 20;
constexpr int MaxTabs = 64;
// Reference slots run 0 to 3; the references array may also hold at most this many entries.
constexpr int ReferenceSlots = 4;

Json sourceToJson(const SessionSource& s) {
    switch (s.kind) {
    case SessionSource::Kind::Recording:
        return {{"kind", "recording"}};
    case SessionSource::Kind::Reference:
        return {{"kind", "reference"}, {"slot", s.index}};
    case SessionSource::Kind::Tab:
        break;
    }
    // Tab is handled after the switch, so every path of the function returns a value.
    return {{"kind", "tab"}, {"index", s.index}, {"channel", s.channel}};
}

// Reading: every failure names the member, so the text says where the file is damaged.
class Reader {
public:
    explicit Reader(std::string* error) : error_(error) {}

    // Always returns false, so callers can write return fail(...). Each call overwrites the text,
    // so when an enclosing caller also fails, the last, outer location is the one reported.
    bool fail(const std::string& where) {
        if (error_)
            *error_ = sessionDamagedText(where);
        return false;
    }

    bool integer(const Json& o, const char* key, int lo, int hi, int* out, const std::string& where) {
        const auto it = o.find(key);
        if (it == o.end())
            return true;
        // Bounds are tested on the long long before the cast to int.
        if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi)
            return fail(where + "." + key);
        *out = static_cast<int>(it->get<long long>());
        return true;
    }
    bool boolean(const Json& o, const char* key, bool* out, const std::string& where) {
        const auto it = o.find(key);
        if (it == o.end())
            return true;
        if (!it->is_boolean())
            return fail(where + "." + key);
        *out = it->get<bool>();
        return true;
    }
    bool text(const Json& o, const char* key, std::string* out, const std::string& where, bool required) {
        const auto it = o.find(key);
        // A missing member fails only when required; otherwise *out keeps its earlier value, which
        // gives optional members their defaults.
        if (it == o.end())
            return !required || fail(where + "." + key);
        if (!it->is_string())
            return fail(where + "." + key);
        *out = it->get<std::string>();
        return true;
    }
    // An optional array member; null (and true) when absent.
    bool array(const Json& o, const char* key, const Json** out, std::size_t max) {
        *out = nullptr;
        const auto it = o.find(key);
        if (it == o.end())
            return true;
        // Too many elements fail like a wrong type, with just the key as location.
        if (!it->is_array() || it->size() > max)
            return fail(key);
        *out = &*it;
        return true;
    }
    bool source(const Json& o, const char* key, const SessionDocument& doc, SessionSource* out,
                const std::string& where) {
        const auto it = o.find(key);
        const std::string at = where + "." + key;
        // Unlike other members, a source is required and must be an object.
        if (it == o.end() || !it->is_object())
            return fail(at);
        std::string kind;
        if (!text(*it, "kind", &kind, at, true))
            return false;
        if (kind == "recording") {
            // A recording source is valid only when the document names a recording, so "recording"
            // must be read first.
            if (doc.recording.empty())
                return fail(at);
            out->kind = SessionSource::Kind::Recording;
            return true;
        }
        if (kind == "reference") {
            out->kind = SessionSource::Kind::Reference;
            out->index = -1;
            // The -1 preset matters: integer() accepts a missing "slot" and leaves -1, which no
            // stored reference has since their slots are checked to 0..3, so the search below
            // fails it.
            if (!integer(*it, "slot", 0, ReferenceSlots - 1, &out->index, at))
                return false;
            for (const auto& r : doc.references)
                if (r.slot == out->index)
                    return true;
            return fail(at + ".slot");
        }
        if (kind == "tab") {
            out->kind = SessionSource::Kind::Tab;
            out->index = -1;
            // With no tabs the upper bound is -1 and every index fails; a missing index leaves the
            // -1 preset, which the following test rejects. "channel" is optional and keeps its
            // earlier value.
            if (!integer(*it, "index", 0, static_cast<int>(doc.tabs.size()) - 1, &out->index, at) ||
                !integer(*it, "channel", 0, 15, &out->channel, at))
                return false;
            return out->index >= 0 || fail(at + ".index");
        }
        return fail(at + ".kind");
    }

private:
    std::string* error_;
};

} // namespace

// E.g. "ref1.csv" passes, while "", ".hidden", "../x", "a/b", "a\b" and any name holding a NUL
// fail.
bool plainFileName(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string sessionToText(const SessionDocument& d) {
    Json tabs = Json::array();
    for (const auto& t : d.tabs)
        tabs.push_back({{"kind", std::string(deviceKindText(t.key.kind))},
                        {"id", t.key.id},
                        {"uniqueId", t.uniqueId},
                        {"name", t.name}});
    Json active;
    switch (d.active) {
    case SessionDocument::Active::Tab:
        active = {{"kind", "tab"}, {"index", d.activeTab}};
        break;
    case SessionDocument::Active::Composite:
        active = {{"kind", "composite"}};
        break;
    case SessionDocument::Active::None:
        active = {{"kind", "none"}};
        break;
    }
    Json maths = Json::array();
    for (const auto& m : d.maths)
        maths.push_back({{"op", m.op}, {"a", sourceToJson(m.a)}, {"b", sourceToJson(m.b)}});
    Json xys = Json::array();
    for (const auto& x : d.xys)
        xys.push_back({{"x", sourceToJson(x.x)}, {"y", sourceToJson(x.y)}});
    Json refs = Json::array();
    for (const auto& r : d.references)
        refs.push_back({{"slot", r.slot},
                        {"file", r.file},
                        {"source", r.source},
                        {"zero", r.zeroPosition},
                        {"range", r.rangeIndex},
                        {"visible", r.visible}});
    const Json doc{{"format", FormatName},
                   {"version", SessionVersion},
                   {"tabs", std::move(tabs)},
                   {"active", std::move(active)},
                   {"recording", d.recording},
                   {"math", std::move(maths)},
                   {"xy", std::move(xys)},
                   {"references", std::move(refs)},
                   {"window",
                    {{"x", d.window.x},
                     {"y", d.window.y},
                     {"width", d.window.width},
                     {"height", d.window.height},
                     {"maximized", d.window.maximized}}}};
    // Invalid UTF-8 (a device name from the instrument) is replaced rather than thrown on.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string sessionDamagedText(const std::string& where) {
    return formatText(SCOPE_TR("SessionFile", "会话文件已损坏：%1"), {where});
}

std::optional<SessionDocument> sessionFromText(std::string_view text, std::string* error) {
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        if (error)
            *error = sessionDamagedText(SCOPE_TR("SessionFile", "不是有效的 JSON"));
        return std::nullopt;
    }
    // find is only meaningful on an object, so a non-object root is compared against end()
    // instead.
    const auto format = root.is_object() ? root.find("format") : root.end();
    if (!root.is_object() || format == root.end() || *format != FormatName) {
        if (error)
            *error = SCOPE_TR("SessionFile", "不是 Scope 会话文件");
        return std::nullopt;
    }
    const auto version = root.find("version");
    // A missing, non-integer or below-1 version counts as damage; one above SessionVersion gets
    // its own message asking for an update.
    if (version == root.end() || !version->is_number_integer() || version->get<long long>() < 1) {
        if (error)
            *error = sessionDamagedText("version");
        return std::nullopt;
    }
    if (version->get<long long>() > SessionVersion) {
        if (error)
            *error = formatText(
                SCOPE_TR("SessionFile", "会话文件版本 %1 比本程序新（本程序读取版本 %2），请更新 Scope"),
                {std::to_string(version->get<long long>()), std::to_string(SessionVersion)});
        return std::nullopt;
    }

    Reader r(error);
    SessionDocument d;
    const Json* list = nullptr;
    // Tabs come first: the active tab and tab sources are checked against their count.
    if (!r.array(root, "tabs", &list, MaxTabs))
        return std::nullopt;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const Json& t = (*list)[i];
        const std::string at = "tabs[" + std::to_string(i) + "]";
        SessionDocument::Tab tab;
        std::string kind;
        // On any failure the comma expression records the entry itself, e.g. "tabs[2]", replacing
        // the member name an inner call may have set, and returns nullopt.
        if (!t.is_object() || !r.text(t, "kind", &kind, at, true) ||
            !r.text(t, "id", &tab.key.id, at, true) ||
            !r.integer(t, "uniqueId", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                       &tab.uniqueId, at) ||
            !r.text(t, "name", &tab.name, at, false))
            return r.fail(at), std::nullopt;
        const auto typed = deviceKindFromText(kind);
        if (!typed)
            return r.fail(at + ".kind"), std::nullopt;
        tab.key.kind = *typed;
        d.tabs.push_back(std::move(tab));
    }
    if (const auto a = root.find("active"); a != root.end()) {
        std::string kind;
        if (!a->is_object() || !r.text(*a, "kind", &kind, "active", true))
            return r.fail("active"), std::nullopt;
        if (kind == "tab") {
            d.active = SessionDocument::Active::Tab;
            // The -1 preset makes a missing index fail, as does any index when there are no tabs.
            d.activeTab = -1;
            if (!r.integer(*a, "index", 0, static_cast<int>(d.tabs.size()) - 1, &d.activeTab, "active") ||
                d.activeTab < 0)
                return r.fail("active.index"), std::nullopt;
        } else if (kind == "composite") {
            d.active = SessionDocument::Active::Composite;
        } else if (kind != "none") {
            return r.fail("active.kind"), std::nullopt;
        }
    }
    // Read before the sources below, which accept a recording source only when this is non-empty.
    if (!r.text(root, "recording", &d.recording, "recording", false))
        return std::nullopt;
    // References first: math and X–Y sources may name them.
    if (!r.array(root, "references", &list, ReferenceSlots))
        return std::nullopt;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const Json& o = (*list)[i];
        const std::string at = "references[" + std::to_string(i) + "]";
        SessionDocument::Reference ref;
        ref.slot = -1;
        // zero must lie in 0..400 and range within RangeTable; file is required, while source and
        // visible are optional. The slot preset of -1 makes a missing slot fail.
        if (!o.is_object() || !r.integer(o, "slot", 0, ReferenceSlots - 1, &ref.slot, at) || ref.slot < 0 ||
            !r.text(o, "file", &ref.file, at, true) || !r.text(o, "source", &ref.source, at, false) ||
            !r.integer(o, "zero", 0, 400, &ref.zeroPosition, at) ||
            !r.integer(o, "range", 0, static_cast<int>(RangeTable.size()) - 1, &ref.rangeIndex, at) ||
            !r.boolean(o, "visible", &ref.visible, at))
            return r.fail(at), std::nullopt;
        if (!plainFileName(ref.file))
            return r.fail(at + ".file"), std::nullopt;
        // Two entries for the same slot reject the file.
        for (const auto& other : d.references)
            if (other.slot == ref.slot)
                return r.fail(at + ".slot"), std::nullopt;
        d.references.push_back(std::move(ref));
    }
    if (!r.array(root, "math", &list, 64))
        return std::nullopt;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const Json& o = (*list)[i];
        const std::string at = "math[" + std::to_string(i) + "]";
        SessionDocument::Math m;
        // No outer fail() here, so the text keeps the full member path from Reader, e.g.
        // "math[1].b.slot". op must lie in 0..3 and both operands are required.
        if (!o.is_object() || !r.integer(o, "op", 0, 3, &m.op, at) || !r.source(o, "a", d, &m.a, at) ||
            !r.source(o, "b", d, &m.b, at))
            return std::nullopt;
        d.maths.push_back(m);
    }
    if (!r.array(root, "xy", &list, 64))
        return std::nullopt;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const Json& o = (*list)[i];
        const std::string at = "xy[" + std::to_string(i) + "]";
        SessionDocument::Xy x;
        if (!o.is_object() || !r.source(o, "x", d, &x.x, at) || !r.source(o, "y", d, &x.y, at))
            return std::nullopt;
        d.xys.push_back(x);
    }
    if (const auto w = root.find("window"); w != root.end()) {
        // Position within ±100000 and size within 0..100000; maximized is optional.
        constexpr int Big = 100000;
        if (!w->is_object() || !r.integer(*w, "x", -Big, Big, &d.window.x, "window") ||
            !r.integer(*w, "y", -Big, Big, &d.window.y, "window") ||
            !r.integer(*w, "width", 0, Big, &d.window.width, "window") ||
            !r.integer(*w, "height", 0, Big, &d.window.height, "window") ||
            !r.boolean(*w, "maximized", &d.window.maximized, "window"))
            return r.fail("window"), std::nullopt;
    }
    return d;
}

bool saveSessionFile(const std::string& path, const SessionDocument& document, std::string* error) {
    return writeFileAtomically(path, sessionToText(document), error);
}

std::optional<SessionDocument> loadSessionFile(const std::string& path, std::string* error) {
    std::string text;
    // readWholeFile gets MaxFileBytes as its limit and fills error itself; the text is parsed only
    // when that read succeeded.
    if (!readWholeFile(path, MaxFileBytes, &text, error))
        return std::nullopt;
    return sessionFromText(text, error);
}

} // namespace scope
