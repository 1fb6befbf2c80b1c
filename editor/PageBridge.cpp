#include "editor/PageBridge.h"
#include "processor/JsonGuard.h"
#include "processor/Platform.h"

#include <cmath>
#include <limits>

namespace
{
juce::String slotPhaseName (int state)
{
    switch (state)
    {
        case slotRolling:
        case slotLoading: return "rolling";
        case slotReady:   return "ready";
        case slotError:   return "error";
        default:          return "empty";
    }
}

juce::String chainPhaseName (const std::vector<SlotView>& slots)
{
    if (slots.empty())
        return "idle";

    const auto any = [&] (auto test) { return std::any_of (slots.begin(), slots.end(), test); };

    if (any ([] (const SlotView& s) { return s.state == slotRolling || s.state == slotLoading; }))
        return "rolling";

    if (any ([] (const SlotView& s) { return s.state == slotError; }))
        return "error";

    return "ready";
}

juce::String matchStateName (int state)
{
    switch (state)
    {
        case 1:  return "waiting";
        case 2:  return "measuring";
        case 3:  return "held";
        default: return "off";
    }
}

juce::var textArray (const juce::StringArray& texts)
{
    juce::Array<juce::var> array;

    for (const auto& t : texts)
        array.add (t);

    return array;
}

// An object whose keys keep the order in which they are set.
struct Obj
{
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };

    Obj& set (const char* key, const juce::var& value)
    {
        object->setProperty (key, value);
        return *this;
    }

    operator juce::var() const { return juce::var (object.get()); }
};

//==============================================================================
// Fields of a command. The page is outside input: a number is converted as
// the framework's variants convert it, but only when it is finite and fits
// the type it becomes; otherwise the command is not obeyed. A missing field
// reads as 0, false or the empty text.
std::optional<double> numberOf (const juce::var& v)
{
    if (v.isVoid() || v.isUndefined())
        return 0.0;

    if (v.isString())
        return v.toString().getDoubleValue();

    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return (double) v;

    return 0.0; // objects and arrays convert to 0
}

std::optional<int> intField (const juce::var& command, const char* key)
{
    const auto& v = command[key];

    if (v.isInt())
        return (int) v;

    if (v.isInt64())
    {
        const auto wide = (juce::int64) v;

        if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
            return std::nullopt;

        return (int) wide;
    }

    const auto number = numberOf (v);

    // Truncated toward zero as the framework's conversion does, for values
    // whose truncation is an int.
    if (! number || ! std::isfinite (*number)
        || *number <= (double) std::numeric_limits<int>::min() - 1.0
        || *number >= (double) std::numeric_limits<int>::max() + 1.0)
        return std::nullopt;

    return (int) *number;
}

std::optional<float> floatField (const juce::var& command, const char* key)
{
    const auto number = numberOf (command[key]);

    if (! number || ! std::isfinite (*number) || std::abs (*number) > (double) std::numeric_limits<float>::max())
        return std::nullopt;

    return (float) *number;
}

bool boolField (const juce::var& command, const char* key)
{
    return (bool) command[key];
}

juce::String textField (const juce::var& command, const char* key)
{
    return command[key].toString();
}

// ASCII only: the browser's pipe on Linux frames each message by its
// length in characters, so a character of several bytes would cut the
// message short and shift every answer after it.
juce::JSON::FormatOptions jsonFormat()
{
    return juce::JSON::FormatOptions{}
        .withSpacing (juce::JSON::Spacing::singleLine)
        .withMaxDecimalPlaces (15)
        .withEncoding (juce::JSON::Encoding::ascii);
}
}

//==============================================================================
PageBridge::PageBridge (VarloProcessor& p, Host& h) : processor (p), host (h) {}

juce::var PageBridge::buildState (const StateInputs& in)
{
    juce::Array<juce::var> slots;

    for (const auto& s : in.chain.slots)
    {
        const auto hasEditor = in.hosted.exists && in.hosted.slotId == s.id;

        slots.add (Obj()
                       .set ("id", s.id)
                       .set ("phase", slotPhaseName (s.state))
                       .set ("name", s.name)
                       .set ("maker", s.maker)
                       .set ("tag", s.tag.isEmpty() ? s.maker : s.tag)
                       .set ("preset", s.preset.isEmpty() ? juce::String ("Default") : s.preset)
                       .set ("bypassed", s.bypassed)
                       .set ("arriving", s.arriving)
                       .set ("trim", (double) s.trimDb)
                       .set ("serial", s.installSerial)
                       .set ("message", s.message)
                       .set ("bandLo", (double) s.lowHz)
                       .set ("bandHi", (double) s.highHz)
                       .set ("bands", s.bandMask)
                       .set ("slope", s.slopeDb)
                       .set ("solo", s.soloBand)
                       .set ("hasEditor", hasEditor)
                       .set ("edW", hasEditor ? in.hosted.width : 0)
                       .set ("edH", hasEditor ? in.hosted.height : 0));
    }

    return Obj()
        .set ("capW", in.cap.x)
        .set ("capH", in.cap.y)
        .set ("phase", chainPhaseName (in.chain.slots))
        .set ("version", in.chain.chainVersion)
        .set ("expanded", in.chain.expandedSlotId)
        .set ("maxSlots", in.maxSlots)
        .set ("message", in.chain.message)
        .set ("slots", slots)
        .set ("match", Obj()
                           .set ("on", in.match.enabled)
                           .set ("state", matchStateName (in.match.state))
                           .set ("trim", (double) in.match.gainDb)
                           .set ("in", (double) in.match.inDb)
                           .set ("out", (double) in.match.outDb)
                           .set ("settling", in.match.settling))
        .set ("list", Obj()
                          .set ("version", in.list.version)
                          .set ("count", in.list.count)
                          .set ("scanning", in.list.scanning)
                          .set ("remaining", in.list.remaining))
        .set ("presets", Obj()
                             .set ("version", in.presetVersion)
                             .set ("count", in.presetCount))
        .set ("scan", Obj()
                          .set ("standard", textArray (in.scan.standard))
                          .set ("extra", textArray (in.scan.extra))
                          .set ("missing", textArray (in.scan.missing))
                          .set ("useStandard", in.scan.useStandard));
}

juce::var PageBridge::buildState()
{
    StateInputs in;
    in.cap = host.getWindowCap();
    in.chain = processor.getChainSnapshot();
    in.match = processor.getMatchStatus();
    in.list = processor.getListStatus();

    // Folder paths are for the configured page only.
    if (host.isConfiguredPageShown())
        in.scan = processor.getScanFolders();

    in.presetVersion = processor.getPresetListVersion();
    in.presetCount = processor.getPresetNames().size();
    in.maxSlots = processor.getMaxSlots();
    in.hosted = host.getHostedView();
    return buildState (in);
}

juce::String PageBridge::toJson (const juce::var& v)
{
    return juce::JSON::toString (v, jsonFormat());
}

juce::String PageBridge::buildPollScript (const juce::String& stateJson, bool insideHost)
{
    // The answer is turned into text as a whole; when that throws, each
    // command is tried alone and those that cannot be written are dropped, so
    // one bad object neither loses the others nor stays in the queue for ever.
    // The queue is emptied only once the answer exists. The answer goes back
    // in ASCII, for the same reason as the state comes in ASCII.
    return juce::String ("(function(){")
         + "window.VARLO_native=true;"
         + "window.VARLO_hostTransport="
         + (insideHost ? "true" : "false")
         + ";"
         + "try{ if(window.Varlo&&window.Varlo.applyState) window.Varlo.applyState("
         + stateJson
         + "); }catch(e){}"
         + "var q=(window.VARLO_cmdQueue||[]);"
         + "var slot=null,content=null;"
         + "try{ if(window.Varlo){slot=window.Varlo.getSlotRect();content=window.Varlo.getContentSize();} }catch(e){}"
         + "var out;"
         + "try{ out=JSON.stringify({cmds:q,slot:slot,content:content}); }catch(e){"
         +   "var part=function(v){try{var t=JSON.stringify(v);return typeof t==='string'?t:'null';}catch(f){return 'null';}};"
         +   "var kept=[];"
         +   "try{ for(var i=0;i<q.length;i++){try{var t=JSON.stringify(q[i]);if(typeof t==='string')kept.push(t);}catch(f){}} }catch(f){}"
         +   "out='{\"cmds\":['+kept.join(',')+'],\"slot\":'+part(slot)+',\"content\":'+part(content)+'}';"
         + "}"
         + "window.VARLO_cmdQueue=[];"
         + "return out.replace(/[\\u007f-\\uffff]/g,function(c){return '\\\\u'+('000'+c.charCodeAt(0).toString(16)).slice(-4);});"
         + "})()";
}

juce::String PageBridge::buildPollScript()
{
    const auto standalone = processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    return buildPollScript (toJson (buildState()), ! standalone);
}

std::optional<juce::String> PageBridge::pushPluginList()
{
    if (! listRequested || ! host.isConfiguredPageShown())
        return std::nullopt;

    const auto status = processor.getListStatus();

    if (status.version == lastListVersion)
        return std::nullopt;

    lastListVersion = status.version;
    return pluginListScript (status.version, processor.getPluginList());
}

juce::String PageBridge::pluginListScript (int version, const juce::Array<juce::PluginDescription>& list)
{
    // Written entry by entry into one stream: the same text as the JSON of an
    // array of objects, without building thousands of objects first.
    juce::MemoryOutputStream out (64 * (size_t) list.size() + 256);
    out << "(function(){try{ if(window.Varlo&&window.Varlo.setPluginList)window.Varlo.setPluginList("
        << juce::String (version) << ",[";

    const auto field = [&] (const char* key, const juce::String& value)
    {
        out << "\"" << key << "\": ";
        juce::JSON::writeToStream (out, value, jsonFormat());
    };

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& d = list.getReference (i);
        out << (i == 0 ? "{" : ", {");
        field ("name", d.name);
        out << ", ";
        field ("maker", d.manufacturerName);
        out << ", ";
        field ("tag", d.category);
        out << "}";
    }

    out << "]); }catch(e){}})()";
    return out.toString();
}

std::optional<juce::String> PageBridge::pushPresetList()
{
    if (! presetsRequested || ! host.isConfiguredPageShown())
        return std::nullopt;

    const auto version = processor.getPresetListVersion();

    if (version == lastPresetVersion)
        return std::nullopt;

    lastPresetVersion = version;

    return "(function(){try{ if(window.Varlo&&window.Varlo.setPresetList)window.Varlo.setPresetList("
         + juce::String (version) + "," + toJson (textArray (processor.getPresetNames())) + "); }catch(e){}})()";
}

//==============================================================================
void PageBridge::handlePollResult (const juce::String& answer)
{
    const auto text = answer.trim();

    if (text.isEmpty())
        return;

    // Outside text (the configured page may be any server's): read through
    // the guard, so nesting deep enough to exhaust the stack of the parser's
    // recursion is refused rather than parsed.
    const auto parsed = varlo::json::parse (text);

    if (! parsed.isObject())
        return;

    if (const auto* commands = parsed["cmds"].getArray())
    {
        // Commands count only from the configured page; another page's
        // queue is read and dropped.
        if (host.isConfiguredPageShown())
            for (const auto& command : *commands)
                if (command.isObject())
                    dispatch (command);

        if (! commands->isEmpty())
            host.syncHostedEditor();
    }

    handleSlotReport (parsed["slot"]);
    handleContentReport (parsed["content"]);
}

void PageBridge::dispatch (const juce::var& command)
{
    const auto type = textField (command, "type");
    const auto slotField = intField (command, "slot");

    if (! slotField)
        return;

    const auto slot = *slotField;

    if (type == "roll")
    {
        processor.roll (slot);
    }
    else if (type == "pick")
    {
        const auto index = intField (command, "index");
        const auto version = intField (command, "listVersion");

        if (index && version)
            processor.pick (slot, *index, *version);
    }
    else if (type == "remove")
    {
        processor.removeSlot (slot);
    }
    else if (type == "move")
    {
        if (const auto dir = intField (command, "dir"))
            processor.moveSlot (slot, *dir);
    }
    else if (type == "bypass")
    {
        processor.setSlotBypassed (slot, boolField (command, "on"));
    }
    else if (type == "bands")
    {
        const auto lo = floatField (command, "lo");
        const auto hi = floatField (command, "hi");
        const auto mask = intField (command, "mask");
        const auto slope = intField (command, "slope");

        if (lo && hi && mask && slope)
            processor.setSlotBands (slot, *lo, *hi, *mask, *slope);
    }
    else if (type == "solo")
    {
        if (const auto band = intField (command, "band"))
            processor.setSolo (slot, *band);
    }
    else if (type == "expand")
    {
        processor.setExpandedSlot (slot);
    }
    else if (type == "match")
    {
        processor.setMatchEnabled (boolField (command, "on"));
    }
    else if (type == "recalibrate")
    {
        processor.recalibrate();
    }
    else if (type == "list")
    {
        listRequested = true;
        lastListVersion = -1;
        processor.requestPluginList();
    }
    else if (type == "presets")
    {
        presetsRequested = true;
        lastPresetVersion = -1;
    }
    else if (type == "savePreset")
    {
        processor.savePreset (textField (command, "name"));
    }
    else if (type == "loadPreset")
    {
        processor.loadPreset (textField (command, "name"));
    }
    else if (type == "deletePreset")
    {
        processor.deletePreset (textField (command, "name"));
    }
    else if (type == "hostSpace")
    {
        host.hostSpace();
    }
    else if (type == "addScanFolder")
    {
        host.addScanFolder();
    }
    else if (type == "removeScanFolder")
    {
        removeScanFolder (textField (command, "path"));
    }
    else if (type == "useStandardFolders")
    {
        useStandardFolders (boolField (command, "on"));
    }
    else if (type == "rescan")
    {
        processor.rescan();
    }
}

void PageBridge::removeScanFolder (const juce::String& path)
{
    const auto folders = processor.getScanFolders();
    juce::StringArray kept;

    // The file system's own rule for the case of names: on a system where
    // case matters, "/a/Fx" and "/a/fx" are two folders.
    for (const auto& folder : folders.extra)
        if (! varlo::platform::sameFolderPath (folder, path))
            kept.add (folder);

    processor.setScanFolders (kept, folders.useStandard);
}

void PageBridge::useStandardFolders (bool on)
{
    processor.setScanFolders (processor.getScanFolders().extra, on);
}

std::optional<juce::Rectangle<int>> PageBridge::readRectangle (const juce::var& object, juce::Rectangle<int> limits)
{
    const auto x = intField (object, "x"), y = intField (object, "y");
    const auto w = intField (object, "width"), h = intField (object, "height");

    if (! (x && y && w && h))
        return std::nullopt;

    // The far edges in 64 bits: the page may send any 32-bit numbers.
    const auto edge = [] (juce::int64 v, int low, int high) { return (int) juce::jlimit<juce::int64> (low, high, v); };
    const auto left = edge (*x, limits.getX(), limits.getRight()), right = edge ((juce::int64) *x + *w, limits.getX(), limits.getRight());
    const auto top = edge (*y, limits.getY(), limits.getBottom()), bottom = edge ((juce::int64) *y + *h, limits.getY(), limits.getBottom());

    return juce::Rectangle<int>::leftTopRightBottom (left, top, juce::jmax (left, right), juce::jmax (top, bottom));
}

void PageBridge::handleSlotReport (const juce::var& slot)
{
    if (! host.getHostedView().exists || ! slot.isObject())
        return;

    const auto size = host.getEditorSize();
    const juce::Rectangle<int> windowArea (0, 0, size.x, size.y);

    // The slot's rectangle keeps its place also where it runs past the
    // window (its column scrolls), but no farther than the largest window
    // reaches beyond it: an editor centred there would not show anyway.
    const auto cap = host.getWindowCap();
    const auto rect = readRectangle (slot, windowArea.expanded (cap.x, cap.y));
    const auto maxH = intField (slot, "maxH");

    if (! (rect && maxH))
        return;

    host.fitHostedEditor (*maxH);

    // Where the editor may show: the visible part of the page's column, and
    // nowhere while the page covers it. A page that says neither leaves the
    // editor the whole window.
    const auto column = slot["column"];
    const auto area = column.isObject() ? readRectangle (column, windowArea) : std::nullopt;

    if (area || ! column.isObject())
        host.showHostedEditorWithin (area, (bool) slot["hidden"]);

    if (! rect->isEmpty())
    {
        if (*rect != host.getSlotRect())
            host.centreHostedEditor (*rect);
    }
    else if (*intField (slot, "width") > 0 && *intField (slot, "height") > 0 && ! host.getSlotRect().isEmpty())
    {
        // A slot wholly beyond the largest window's reach (a long column
        // scrolled far, or a slot moved there) has no place: the editor hides
        // rather than stay where the last rectangle put it, which the column
        // may show by then. A rectangle of no size says nothing and leaves it.
        host.centreHostedEditor ({});
    }
}

void PageBridge::handleContentReport (const juce::var& content)
{
    if (! content.isObject())
        return;

    const auto w = intField (content, "width"), h = intField (content, "height");

    if (! w || ! h || *w <= 0 || *h <= 0)
        return;

    const auto cap = host.getWindowCap();
    const auto targetW = *w < 520 ? 520 : juce::jmin (*w, cap.x);
    const auto targetH = *h < 380 ? 380 : juce::jmin (*h, cap.y);
    const auto size = host.getEditorSize();

    if (std::abs (targetW - size.x) > 2 || std::abs (targetH - size.y) > 2)
        host.setEditorSize (targetW, targetH);
}

juce::Point<int> PageBridge::capForUserArea (juce::Rectangle<int> userArea)
{
    return { juce::jmax (520, userArea.getWidth() - 20), juce::jmax (380, userArea.getHeight() - 60) };
}
