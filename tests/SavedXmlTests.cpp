// The XML of a saved chain comes from outside (a host's project, a preset
// file): the state reader and the preset loader check it before the
// framework's parser sees it.

#include "processor/XmlGuard.h"
#include "tests/SavedChainXml.h"

#include <sys/resource.h>

using namespace varlo::test;
using I = VarloProcessorInspector;

namespace
{
struct XmlCase
{
    const char* label;
    std::function<juce::String()> text;
};

std::string caseName (const ::testing::TestParamInfo<XmlCase>& info)
{
    return info.param.label;
}

juce::String nested (int levels)
{
    return "<VARLO_STATE version=\"1\">" + juce::String::repeatedString ("<SLOT>", levels) + "</VARLO_STATE>";
}

// Far more levels than the stack has room for, if the parser ever saw them.
juce::String deepSlots()
{
    return juce::String::repeatedString ("<SLOT>", 200000);
}

juce::File presetFileWith (const juce::String& name, const void* data, size_t size)
{
    VarloProcessor::getPresetsFolder().createDirectory();
    const auto file = VarloProcessor::getPresetFile (name);
    file.replaceWithData (data, size);
    return file;
}

juce::File presetFileWith (const juce::String& name, const juce::String& text)
{
    return presetFileWith (name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool restoreFlagged (VarloProcessor& p)
{
    const juce::ScopedLock sl (I::restoreLock (p));
    return ! I::pendingSlots (p).empty() || logContains (" slot(s) to restore");
}
}

//==============================================================================
class HostileSavedXml : public ::testing::TestWithParam<XmlCase> {};

TEST_P (HostileSavedXml, IsRefusedByTheStateReaderAndThePresetLoader)
{
    allowTestEffects();

    // An outside file that a document type may name, defining an entity.
    juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("outside.dtd")
        .replaceWithText ("<!ENTITY leak \"LEAKED\">");
    VarloProcessor::getPresetsFolder().createDirectory();
    VarloProcessor::getPresetsFolder().getChildFile ("outside.dtd").replaceWithText ("<!ENTITY leak \"LEAKED\">");

    const auto text = GetParam().text();
    VarloProcessor p;

    const auto block = stateBlockOf (text);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FALSE (restoreFlagged (p));
    EXPECT_TRUE (logContains ("] state: REFUSED a saved chain of " + juce::String ((int) block.getSize()) + " bytes - "));

    presetFileWith ("hostile", text);
    EXPECT_FALSE (p.loadPreset ("hostile"));
    EXPECT_TRUE (logContains ("] preset: unreadable hostile\r\n"));
    EXPECT_FALSE (restoreFlagged (p));
}

INSTANTIATE_TEST_SUITE_P (Table, HostileSavedXml, ::testing::Values (
    XmlCase { "RecursiveEntity", []
    {
        return "<?xml version=\"1.0\"?><!DOCTYPE VARLO_STATE [<!ENTITY a \"&xa;\">]>"
               + stateXml (slotXml (Effect::gain, "bypassed=\"0\" preset=\"&a;\""));
    } },
    XmlCase { "OutsideFileEntity", []
    {
        return "<?xml version=\"1.0\"?><!DOCTYPE VARLO_STATE SYSTEM \"outside.dtd\">"
               + stateXml (slotXml (Effect::gain, "bypassed=\"0\" preset=\"&leak;\""));
    } },
    XmlCase { "EntityWithoutDoctype", [] { return "<!ENTITY a \"b\">" + stateXml (slotXml (Effect::gain)); } },
    XmlCase { "InstructionAmongElements", [] { return juce::String ("<VARLO_STATE version=\"1\"><?x?>9"); } },
    XmlCase { "InstructionInsideATag", [] { return juce::String ("<VARLO_STATE < <?x?> version=\"1\"/>"); } },
    XmlCase { "InstructionAfterTheRoot", [] { return stateXml (slotXml (Effect::gain)) + "<?x?>"; } },
    XmlCase { "VeryDeepNesting", [] { return nested (1000000); } },
    XmlCase { "OneLevelTooDeep", [] { return nested (varlo::xml::maxDepth); } },
    XmlCase { "TooManyElements", []
    {
        return stateXml (juce::String::repeatedString ("<X/>", varlo::xml::maxElements));
    } },
    XmlCase { "UnclosedComment", [] { return stateXml (slotXml (Effect::gain)) + "<!-- "; } },
    XmlCase { "UnclosedQuote", [] { return juce::String ("<VARLO_STATE version=\"1><LEVEL_MATCH on=\"0\"/></VARLO_STATE>"); } },
    XmlCase { "ReferenceToNoCharacter", [] { return stateXml (slotXml (Effect::gain, "bypassed=\"0\" preset=\"&#0;&#x110000;\"")); } },
    // The parser looks for the end of an undeclared entity's name at the next
    // semicolon, wherever it is, and reads on from there: past a comment's
    // start, so what the comment seemed to hide is parsed.
    XmlCase { "UndeclaredEntityReadingIntoAComment", []
    {
        return "<VARLO_STATE version=\"1\">&x<!--;" + deepSlots() + "--></VARLO_STATE>";
    } },
    XmlCase { "UndeclaredEntityInAValueReadingIntoAComment", []
    {
        return "<VARLO_STATE version=\"&x\"><!-- ;\" >" + deepSlots() + "--></VARLO_STATE>";
    } },
    // Where the parser gives up on a tag, the rest of it is text.
    XmlCase { "UndeclaredEntityInABrokenTagReadingIntoAComment", []
    {
        return "<VARLO_STATE version=\"1\"><LEVEL_MATCH ! &x><!--;" + deepSlots() + "--></VARLO_STATE>";
    } }),
    caseName);

//==============================================================================
// What the guard lets through is every chain the plug-in writes, and the
// harmless forms a hand-edited file may take.
class AcceptedSavedXml : public ::testing::TestWithParam<XmlCase> {};

TEST_P (AcceptedSavedXml, IsReadByTheStateReaderAndThePresetLoader)
{
    allowTestEffects();
    const auto text = GetParam().text();

    {
        VarloProcessor p;
        const auto block = stateBlockOf (text);
        p.setStateInformation (block.getData(), (int) block.getSize());

        const juce::ScopedLock sl (I::restoreLock (p));
        ASSERT_EQ (I::pendingSlots (p).size(), 1u);
        EXPECT_EQ (I::pendingSlots (p)[0].preset, "a<b>&\"c\"\n");
    }

    VarloProcessor p;
    // With a byte-order mark, as some editors write.
    juce::MemoryBlock bytes ("\xef\xbb\xbf", 3);
    bytes.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    presetFileWith ("accepted", bytes.getData(), bytes.getSize());
    ASSERT_TRUE (p.loadPreset ("accepted"));
    const juce::ScopedLock sl (I::restoreLock (p));
    ASSERT_EQ (I::pendingSlots (p).size(), 1u);
    EXPECT_EQ (I::pendingSlots (p)[0].preset, "a<b>&\"c\"\n");
}

INSTANTIATE_TEST_SUITE_P (Table, AcceptedSavedXml, ::testing::Values (
    XmlCase { "AsWritten", []
    {
        juce::XmlElement root ("VARLO_STATE");
        root.setAttribute ("version", 1);
        root.addChildElement (juce::parseXML (slotXml (Effect::gain)).release());
        root.getChildElement (0)->setAttribute ("preset", "a<b>&\"c\"\n");
        return root.toString();
    } },
    XmlCase { "CommentsAndLineEnds", []
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved by hand <?x?> -->\r\n"
               + stateXml (slotXml (Effect::gain, "bypassed='0' preset=\"a&lt;b&gt;&amp;&quot;c&quot;&#10;\"",
                                    "<!-- <!DOCTYPE x> -->"));
    } },
    XmlCase { "DeepestAllowed", []
    {
        const auto depth = varlo::xml::maxDepth - 3;
        return stateXml (slotXml (Effect::gain, "bypassed=\"0\" preset=\"a&lt;b>&amp;&#x22;c&#34;&#xA;\"",
                                  juce::String::repeatedString ("<X>", depth) + "<![CDATA[<?x?>]]>"
                                      + juce::String::repeatedString ("</X>", depth)));
    } }),
    caseName);

TEST (SavedXml, APresetLargerThanTheBoundIsNotRead)
{
    // A preset is read back up to the bound of a host state; a file above it
    // is refused by its size, before it is read. (A sparse file: it takes no
    // room on disk.)
    VarloProcessor p;
    VarloProcessor::getPresetsFolder().createDirectory();
    const auto file = VarloProcessor::getPresetFile ("big");
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition ((juce::int64) varlo::xml::maxStateBytes));
        ASSERT_TRUE (out.writeByte (' '));
    }
    ASSERT_EQ (file.getSize(), (juce::int64) varlo::xml::maxStateBytes + 1);

    // Reading it would take gigabytes: the process's peak memory shows it.
    const auto peakKiB = []
    {
        struct rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (juce::int64) usage.ru_maxrss;
    };
    const auto peakBefore = peakKiB();

    EXPECT_FALSE (p.loadPreset ("big"));
    EXPECT_TRUE (logContains ("] preset: unreadable big\r\n"));
    EXPECT_LT (peakKiB() - peakBefore, 256 * 1024);
}

TEST (SavedXml, APresetWithTextBesideElementsIsRead)
{
    // Written back on one line, such an element crashed the framework's writer.
    allowTestEffects();
    VarloProcessor p;
    presetFileWith ("mixed", "<VARLO_STATE version=\"1\">stray text<SLOT bypassed=\"1\">more"
                             + describe (Effect::gain).createXml()->toString (juce::XmlElement::TextFormat().withoutHeader())
                             + "</SLOT></VARLO_STATE>");

    ASSERT_TRUE (p.loadPreset ("mixed"));
    const juce::ScopedLock sl (I::restoreLock (p));
    ASSERT_EQ (I::pendingSlots (p).size(), 1u);
    EXPECT_TRUE (I::pendingSlots (p)[0].bypassed);
}

// The parser passes over the bytes a UTF-8 lead byte announces without
// looking at them: after a broken sequence it would not see a comment start
// that a check reading bytes sees, and would parse what the comment hides.
TEST (SavedXml, AStateBlockOfBrokenUtf8IsRefused)
{
    const auto text = "<VARLO_STATE version=\"1\">\xe1<!--" + deepSlots().toStdString() + "--></VARLO_STATE>";

    juce::MemoryOutputStream block;
    block.writeInt (0x21324356);
    block.writeInt ((int) text.size());
    block.write (text.data(), text.size());
    block.writeByte (0);

    EXPECT_EQ (varlo::xml::parseStateBlock (block.getData(), (int) block.getDataSize()), nullptr);
}
