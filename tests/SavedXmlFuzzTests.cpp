// Mutated saved chains, from real states of test-effect chains: whatever the
// bytes, the state reader and the preset loader return, without a crash, a
// hang or an exception.

#include "tests/SavedChainXml.h"

using namespace varlo::test;

namespace
{
// Texts a damaged or hostile file may hold.
const char* const fragments[] = {
    "<!DOCTYPE VARLO_STATE [<!ENTITY a \"&xa;\">]>", "<!DOCTYPE x SYSTEM \"/dev/zero\">", "<!ENTITY b \"c\">",
    "<?x?>", "<?xml version=\"1.0\"?>", "<!--", "-->", "<![CDATA[", "]]>", "&a;", "&#0;", "&#x110000;", "&#1234567;",
    "&amp;", "<SLOT>", "</SLOT>", "<SLOT/>", "<PLUGIN/>", "<HOSTED_STATE>", "</HOSTED_STATE>", "<LEVEL_MATCH on=\"0\"/>",
    "\"", "'", "<", ">", "/>", "nan", "inf", "-inf", "1e999", "-1", "4294967296", "99999999999999999999",
    "trim=\"nan\"", "xlo=\"inf\"", "bands=\"-2147483648\"", "expandedIndex=\"2147483647\"", "\xc3", "\xf0\x9f",
    "\xff", "\x01", "\r\n", "1000000000.AAAA"
};

// Builds a three-slot chain of test effects (a gain at -3, a mono and a latency slot), runs it
// once on silence, then sets a trim, a preset name, band settings, a bypass and the expanded slot,
// so the saved state carries many kinds of attribute; it returns the processor's framed state
// block.
juce::MemoryBlock realChainState()
{
    allowTestEffects();
    ChainHarness chain;
    const auto gain = chain.addGain (-3.0f);
    chain.add (Effect::mono);
    const auto latency = chain.add (Effect::latency);
    chain.run (silence());
    chain.slot (gain).trim = 0.5f;
    // The name holds a quote, angle brackets and an ampersand, so the saved text carries escaped
    // references that the mutations can cut in half.
    chain.slot (latency).preset = "A \"quoted\" <name> & more";
    chain.processor.setSlotBands (latency, 300.0f, 3000.0f, 5, 12);
    chain.processor.setSlotBypassed (gain, true);
    chain.processor.setExpandedSlot (latency);

    juce::MemoryBlock block;
    chain.processor.getStateInformation (block);
    return block;
}

// Applies one to four random edits in turn, each of seven kinds, to a copy of the text; later
// edits work on what earlier ones left.
std::string mutate (std::string text, const std::vector<std::string>& seeds, juce::Random& random)
{
    // Ranges from 0 to the text's size inclusive, so an insert may land at the very end and a cut
    // may leave the text whole.
    const auto position = [&] { return (size_t) random.nextInt ((int) text.size() + 1); };
    const auto steps = 1 + random.nextInt (4);

    for (int step = 0; step < steps; ++step)
    {
        // Draws 0 to 6; 6 falls to the default branch, the hostile fragment.
        switch (random.nextInt (7))
        {
            case 0: // flip bytes
                // The loop stops once the text is empty, where no index could be drawn.
                for (int i = 0, n = 1 + random.nextInt (8); i < n && ! text.empty(); ++i)
                    text[(size_t) random.nextInt ((int) text.size())] = (char) random.nextInt (256);
                break;

            case 1: // cut
                // Cutting at a drawn position may empty the text or, at its size, leave it
                // unchanged.
                text.resize (position());
                break;

            case 2: // cut a piece out
            {
                const auto from = position();
                // A count past the end just removes the rest, so a 63-byte cut near the end is
                // still valid.
                text.erase (from, (size_t) random.nextInt (64));
                break;
            }

            case 3: // splice in a piece of another state
            {
                // The other seed may be the framed binary block, so raw framing bytes can land
                // inside plain text.
                const auto& other = seeds[(size_t) random.nextInt ((int) seeds.size())];
                // Every seed is a non-empty saved state, so drawing a start within it is always
                // possible; substr shortens a piece that runs past the end.
                const auto from = (size_t) random.nextInt ((int) other.size());
                text.insert (position(), other.substr (from, (size_t) random.nextInt (200)));
                break;
            }

            case 4: // nest deeper
            {
                // One time in four the nesting is 100000 levels, 600000 bytes of open tags, far
                // beyond any depth bound; otherwise 1 to 40.
                const auto levels = random.nextInt (4) == 0 ? 100000 : 1 + random.nextInt (40);
                const auto at = position();
                std::string open, close;
                for (int i = 0; i < levels; ++i) { open += "<SLOT>"; close += "</SLOT>"; }
                text.insert (at, open);
                // The closing run goes 0 to 99 bytes after the opening run, clamped to the text's
                // end, so some original text may sit between them.
                text.insert (juce::jmin (text.size(), at + open.size() + (size_t) random.nextInt (100)), close);
                break;
            }

            case 5: // duplicate a piece
            {
                // The source and the insertion point are drawn separately, so a piece may be
                // copied ahead of or behind itself.
                const auto from = position();
                text.insert (position(), text.substr (from, (size_t) random.nextInt (300)));
                break;
            }

            default: // insert a hostile fragment
                text.insert (position(), fragments[random.nextInt ((int) std::size (fragments))]);
                break;
        }
    }

    return text;
}
}

// Runs 3000 mutated texts, each through both the state reader and the preset loader; only a throw
// fails a round.
TEST (SavedXmlFuzz, MutatedStatesAndPresetsNeverCrashHangOrThrow)
{
    const auto block = realChainState();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    // The unmutated state must parse, or the seeds below would be meaningless.
    ASSERT_NE (xml, nullptr);

    // The two stored forms: the host's (one line) and the preset file's.
    const std::vector<std::string> seeds {
        xml->toString (juce::XmlElement::TextFormat().singleLine()).toStdString(),
        xml->toString().toStdString(),
        std::string (static_cast<const char*> (block.getData()), block.getSize())
    };

    // One processor takes every round, so whatever a round leaves behind meets the next round's
    // input.
    VarloProcessor p;
    VarloProcessor::getPresetsFolder().createDirectory();
    const auto presetFile = VarloProcessor::getPresetFile ("fuzz");
    // A fixed seed makes every run draw the same 3000 texts, so a round named by the trace below
    // can be replayed.
    juce::Random random (20261214);

    for (int i = 0; i < 3000; ++i)
    {
        // Index 2 is the raw framed block; 0 and 1 are bare XML text.
        const auto seed = (size_t) random.nextInt ((int) seeds.size());
        const auto text = mutate (seeds[seed], seeds, random);
        SCOPED_TRACE (i);

        // The whole block mutated (framing included) for the framed seed,
        // else the text framed as the framework frames it.
        juce::MemoryBlock state;

        if (seed == 2)
            state.append (text.data(), text.size());
        else
            state = stateBlockOf (juce::String::fromUTF8 (text.data(), (int) text.size()));

        EXPECT_NO_THROW (p.setStateInformation (state.getData(), (int) state.getSize()));
        // The same bytes are also given unframed, so the reader meets text where a frame mark
        // should be.
        EXPECT_NO_THROW (p.setStateInformation (text.data(), (int) text.size()));

        // The file is overwritten each round and then loaded by its name.
        ASSERT_TRUE (presetFile.replaceWithData (text.data(), text.size()));
        EXPECT_NO_THROW (p.loadPreset ("fuzz"));
    }
}
