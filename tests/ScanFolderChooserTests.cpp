// The "addScanFolder" command through a folder dialog that the test answers:
// a chosen folder becomes a saved scan folder and is catalogued; a cancelled
// or unusable answer changes nothing; one dialog at a time, deleted only
// after its answer; an answer after the owner is gone does nothing.

#include "catalogue/ScanFolders.h"
#include "editor/ScanFolderChooser.h"
#include "tests/CatalogueTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

using namespace varlo::editor;
using namespace varlo::test;
using namespace varlo::catalogue;

namespace
{
// What the test sees of the dialogs it hands out.
struct Dialogs
{
    // made counts every dialog built, alive those not yet destroyed; answer keeps the last
    // launch's callback, so the test can answer whenever it likes, even after the dialog is gone.
    int made = 0, alive = 0;
    std::function<void (const juce::File&)> answer;
};

// Stands in for a real folder dialog: launching shows nothing and only hands the callback to the
// shared Dialogs, and construction and destruction adjust the counters.
class AnsweredDialog final : public FolderDialog
{
public:
    // Holding the Dialogs by shared pointer keeps the counters valid however long the chooser
    // keeps the dialog.
    explicit AnsweredDialog (std::shared_ptr<Dialogs> d) : dialogs (std::move (d)) { ++dialogs->made; ++dialogs->alive; }
    ~AnsweredDialog() override { --dialogs->alive; }

    void launch (std::function<void (const juce::File&)> done) override { dialogs->answer = std::move (done); }

private:
    std::shared_ptr<Dialogs> dialogs;
};

struct ChooserTest : public ScanFolderTest
{
    // Shared between the fixture, the maker and every dialog, so counts survive the dialogs they
    // describe.
    std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();

    ScanFolderChooser::DialogMaker maker()
    {
        // Each call builds a fresh dialog that shares the fixture's counters.
        return [d = dialogs] { return std::make_unique<AnsweredDialog> (d); };
    }

    // Counting these log lines shows whether an answer led to a save.
    int foldersSetLines() const { return countLogTexts ("scan: folders set - "); }
};
}

TEST_F (ChooserTest, AChosenFolderIsSavedAndCatalogued)
{
    VarloProcessor p;
    ScanFolderChooser chooser (p, maker());
    // A folder holding one gain bundle, so cataloguing it should list exactly one plug-in.
    const auto chosen = homeFolder().getChildFile ("More Effects");
    chosen.createDirectory();
    copyBundle (Effect::gain, chosen, "Chosen Gain");

    chooser.addScanFolder();
    ASSERT_TRUE (chooser.isChoosing());
    // A second command while a dialog is open must not build another.
    chooser.addScanFolder();
    EXPECT_EQ (dialogs->made, 1) << "one dialog at a time";

    const CatalogueCompletion completion;
    dialogs->answer (chosen);

    // The fixture's folder stays first and the chosen folder is appended after it.
    EXPECT_EQ (getScanPathSettings().folders, juce::StringArray (folder.getFullPathName(), chosen.getFullPathName()));
    EXPECT_FALSE (getScanPathSettings().useStandard) << "the switch is kept";
    EXPECT_TRUE (bytesOf (getScanPathsFile()).contains (chosen.getFullPathName() + "\r\n"));

    // Deleted by a later message, not inside its own answer; until then a
    // new command is still ignored.
    EXPECT_EQ (dialogs->alive, 1);
    chooser.addScanFolder();
    EXPECT_EQ (dialogs->made, 1);

    // Waits until cataloguing finishes, then checks that the one plug-in found lies inside the
    // chosen folder.
    ASSERT_TRUE (completion.wait (p));
    const auto list = p.getPluginList();
    ASSERT_EQ (list.size(), 1);
    EXPECT_TRUE (list[0].fileOrIdentifier.startsWith (chosen.getFullPathName()));

    // By now the later message has run and deleted the dialog, so the chooser is free again.
    EXPECT_EQ (dialogs->alive, 0);
    EXPECT_FALSE (chooser.isChoosing());
    chooser.addScanFolder();
    EXPECT_EQ (dialogs->made, 2) << "a new dialog once the last one is gone";
}

//==============================================================================
namespace
{
struct UnusableCase
{
    const char* label;
    std::function<juce::File()> answer;
};

// Three answers that must change nothing: an empty file meaning a cancel, a path that does not
// exist, and a plain file.
const std::vector<UnusableCase> unusableCases {
    { "cancelled", [] { return juce::File(); } },
    { "a missing folder", [] { return homeFolder().getChildFile ("nowhere"); } },
    { "a file", [] { auto f = homeFolder().getChildFile ("file.txt"); f.replaceWithText ("x"); return f; } },
};
}

struct UnusableAnswer : public ChooserTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P (UnusableAnswer, ChangesNothingAndTheDialogIsStillDeleted)
{
    VarloProcessor p;
    ScanFolderChooser chooser (p, maker());
    const auto before = bytesOf (getScanPathsFile());
    const auto lines = foldersSetLines();

    chooser.addScanFolder();
    dialogs->answer (GetParam().answer());

    // Deletion comes in a later message, so the test pumps until the chooser has stopped choosing.
    EXPECT_TRUE (pumpUntil ([&] { return ! chooser.isChoosing(); }));
    EXPECT_EQ (dialogs->alive, 0);
    // The saved file is compared byte for byte, so even a rewrite with the same folders would
    // show.
    EXPECT_EQ (bytesOf (getScanPathsFile()), before);
    EXPECT_EQ (foldersSetLines(), lines);
}

INSTANTIATE_TEST_SUITE_P (Table, UnusableAnswer, ::testing::ValuesIn (unusableCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
namespace
{
struct AddCase
{
    const char* label;
    juce::StringArray present;      // below the home folder
    juce::String chosen;
    juce::StringArray expected;
};

// Folders live under the home folder; a folder already listed is not added twice, and a name
// differing only in case counts as a different folder here.
const std::vector<AddCase> addCases {
    { "appended after the others", { "A", "B" }, "C", { "A", "B", "C" } },
    { "already there: kept once", { "A", "Plugins" }, "Plugins", { "A", "Plugins" } },
    { "another case is another folder", { "Plugins" }, "plugins", { "Plugins", "plugins" } },
};
}

struct AddedFolder : public ChooserTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P (AddedFolder, JoinsTheUserFoldersAndIsSavedEvenWhenPresent)
{
    // Turns a short name into the full path of a folder under the home folder.
    const auto path = [] (const juce::String& name) { return homeFolder().getChildFile (name).getFullPathName(); };

    juce::StringArray present, expected;
    for (const auto& name : GetParam().present)
    {
        juce::File (path (name)).createDirectory();
        present.add (path (name));
    }
    for (const auto& name : GetParam().expected)
        expected.add (path (name));

    // Saved with the standard folders on, which the answer must leave as it is.
    ScanPathSettings { present, true }.save();
    juce::File (path (GetParam().chosen)).createDirectory();

    VarloProcessor p;
    ScanFolderChooser chooser (p, maker());
    const auto lines = foldersSetLines();

    chooser.addScanFolder();
    dialogs->answer (juce::File (path (GetParam().chosen)));

    EXPECT_EQ (p.getScanFolders().extra, expected);
    EXPECT_TRUE (p.getScanFolders().useStandard);
    // Exactly one more "folders set" line, even when the chosen folder was already listed.
    EXPECT_EQ (foldersSetLines(), lines + 1);
    EXPECT_EQ (parseScanPaths (bytesOf (getScanPathsFile())).folders, expected);
}

INSTANTIATE_TEST_SUITE_P (Table, AddedFolder, ::testing::ValuesIn (addCases),
                          [] (const auto& info) { return testName (info.param.label); });

//==============================================================================
TEST_F (ChooserTest, AnAnswerAfterTheOwnerIsGoneDoesNothing)
{
    VarloProcessor p;
    const auto chosen = homeFolder().getChildFile ("Late");
    chosen.createDirectory();
    const auto before = bytesOf (getScanPathsFile());
    const auto lines = foldersSetLines();

    {
        // The chooser is destroyed while its dialog is still open and unanswered.
        ScanFolderChooser chooser (p, maker());
        chooser.addScanFolder();
    }

    EXPECT_EQ (dialogs->alive, 0) << "the open dialog goes with its owner";
    // The callback was handed over before the chooser went, so the test can still call it.
    ASSERT_TRUE (dialogs->answer != nullptr);
    dialogs->answer (chosen);
    // Lets any message the late answer might post run before the file and log are checked.
    pump (100);

    EXPECT_EQ (bytesOf (getScanPathsFile()), before);
    EXPECT_EQ (foldersSetLines(), lines);
}
