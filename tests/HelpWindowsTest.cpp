// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppLookAndFeel.h"
#include "app/HelpWindowClass.h"
#include "app/HelpWindowContentComp.h"
#include "app/Texts.h"
#include "app/UpdateSwWindowClass.h"
#include "app/UpdateSwWindowContentComp.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

namespace
{
    // Checks the fixed help and update texts, the content components that show them, and the
    // windows around those. The expected wording is held here as separate copies, so a change to
    // strHelpText or strUpdateSwText makes a test fail instead of passing unnoticed. findEditor
    // reaches the editor inside a content component; the tests then read its text, type into it or
    // measure it. Tests that draw or open windows use the HelpWindowsTest fixture, because colours
    // depend on the default look-and-feel.
    const juce::String expectedHelpText =
        "Voxmark Upload procedure \n\nAll you need is a PC or Mac with a USB port and access to the Internet.\n\n"
        "1. Connect the amplifier to your computer, using the provided USB cable.\n\n"
        "2. Click the 'Upload' button.\n\n"
        "3. You can use the A/B button to toggle between the two latest Voxmarks you have been "
        "using in your amplifier.\n\n";

    const juce::String expectedUpdateSwText =
        "  Please close the program and try again.\n\n"
        "  If the problem persists please make sure\n"
        "  that your amplifier has the latest software.\n\n"
        "  Please visit the Korvana website\n"
        "  to obtain the newest version for free.\n\n"
        "  www.korvana.example\n";

    // Black at 60 % opacity: over white it blends to 0.4 * 255 = 102, which is why the drawn
    // remark is expected between 80 and 130.
    const juce::Colour dimmed = juce::Colours::black.withAlpha (0.6f);

    // Searches direct children, not grandchildren, and gives back the first editor or null. The
    // pointer is borrowed from the parent and must not outlive it.
    juce::TextEditor* findEditor (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                return editor;

        return nullptr;
    }

    // Tries to change the text the way a user would: select all, type, delete.
    void typeInto (juce::TextEditor& editor)
    {
        // Select all comes first: in an editable field the 'x' would then replace the whole text,
        // so one accepted key is enough to show up. commandModifier is Cmd on macOS and Ctrl
        // elsewhere.
        const juce::KeyPress keys[] = {
            juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0),
            juce::KeyPress ('x', juce::ModifierKeys(), 'x'),
            juce::KeyPress (juce::KeyPress::backspaceKey),
            juce::KeyPress (juce::KeyPress::deleteKey),
            juce::KeyPress (juce::KeyPress::returnKey),
        };

        for (const auto& key : keys)
            editor.keyPressed (key);
    }

    // The bands of rows holding text, top to bottom, each with its darkest grey level.
    std::vector<int> darkestLevelPerTextBand (juce::Component& component)
    {
        const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

        std::vector<int> bands;
        bool inBand = false;

        // The outer two pixels on each side are skipped so that an outline there is not taken for
        // text. An image less than five pixels high or wide yields no bands.
        for (int y = 2; y < image.getHeight() - 2; ++y)
        {
            int darkest = 255;

            for (int x = 2; x < image.getWidth() - 2; ++x)
                darkest = juce::jmin (darkest, (int) pixels.getPixelColour (x, y).getGreen());

            // Below 200 counts as ink: dimmed text near 102 passes, a light background does not.
            const bool isText = darkest < 200;

            // Rows with darkest levels 240, 150, 20, 180, 240 give one band of 20: the first inked
            // row opens it, later ones can lower it, and a clean row ends it.
            if (isText && ! inBand)
                bands.push_back (darkest);
            else if (isText)
                bands.back() = juce::jmin (bands.back(), darkest);

            inBand = isText;
        }

        return bands;
    }
}

// Light scheme, as in the application, for the tests that look at pixels.
class HelpWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = &juce::LookAndFeel::getDefaultLookAndFeel();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    // Runs after the test body's windows are gone and before lookAndFeel is destroyed, so the
    // default is not left pointing at a dead object.
    void TearDown() override   { juce::LookAndFeel::setDefaultLookAndFeel (previous); }

    AppLookAndFeel lookAndFeel;
    juce::LookAndFeel* previous = nullptr;
};

TEST (HelpWindowTexts, AreTheFixedTextsByteForByte)
{
    EXPECT_EQ (expectedHelpText, strHelpText);
    EXPECT_EQ (expectedUpdateSwText, strUpdateSwText);
}

struct RevisionCase
{
    int revision;
    const char* remark;

    friend std::ostream& operator<< (std::ostream& os, const RevisionCase& c)   { return os << "revision " << c.revision; }
};

class HelpWindowRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P (HelpWindowRevision, AppendsTheRemarkInDimmedColourOnlyForNonZeroRevision)
{
    const auto& c = GetParam();
    HelpWindowContentComp content (strHelpText, c.revision);
    auto* editor = findEditor (content);
    ASSERT_NE (nullptr, editor);

    EXPECT_EQ (expectedHelpText + c.remark, editor->getText());

    // Of the values tried, zero alone means no remark; a negative number is printed like a
    // positive one, so -5 appears as R-5.
    if (c.revision != 0)
    {
        // isColourSpecified is true when the colour was set on this editor itself, not just taken
        // from the look-and-feel. It says nothing about text already inserted, which
        // OnlyTheRemarkIsDrawnDimmed checks by pixels.
        EXPECT_TRUE (editor->isColourSpecified (juce::TextEditor::textColourId));
        EXPECT_EQ (dimmed, editor->findColour (juce::TextEditor::textColourId));
    }
    else
    {
        EXPECT_FALSE (editor->isColourSpecified (juce::TextEditor::textColourId));
    }
}

INSTANTIATE_TEST_SUITE_P (HelpWindowRevisions, HelpWindowRevision, ::testing::Values (
    RevisionCase { 0, "" },
    RevisionCase { 1758, "\nThis Voxmark was created using application: R1758" },
    RevisionCase { -5, "\nThis Voxmark was created using application: R-5" }));

TEST (UpdateSwWindowContent, ShowsItsTextAsGiven)
{
    UpdateSwWindowContentComp content (strUpdateSwText);
    auto* editor = findEditor (content);
    ASSERT_NE (nullptr, editor);
    EXPECT_EQ (expectedUpdateSwText, editor->getText());
    EXPECT_FALSE (editor->isColourSpecified (juce::TextEditor::textColourId));
}

TEST (HelpWindowContent, TypingChangesNothingInEitherEditor)
{
    HelpWindowContentComp help (strHelpText, 1758);
    UpdateSwWindowContentComp notice (strUpdateSwText);

    for (auto* content : { static_cast<juce::Component*> (&help), static_cast<juce::Component*> (&notice) })
    {
        content->setSize (380, 190);
        auto* editor = findEditor (*content);
        ASSERT_NE (nullptr, editor);
        const auto before = editor->getText();

        typeInto (*editor);
        EXPECT_EQ (before, editor->getText());
    }
}

TEST (HelpWindowContent, EditorFillsTheContentAndWrapsLongLines)
{
    HelpWindowContentComp help (strHelpText, 1758);
    UpdateSwWindowContentComp notice (strUpdateSwText);

    for (auto* content : { static_cast<juce::Component*> (&help), static_cast<juce::Component*> (&notice) })
    {
        auto* editor = findEditor (*content);
        ASSERT_NE (nullptr, editor);

        // Wide first: at 1500 the long lines have room, at 150 they must break. The height stays
        // 400, so a taller text can come from wrapping alone.
        content->setSize (1500, 400);
        EXPECT_EQ (content->getLocalBounds(), editor->getBounds());
        const int wideHeight = editor->getTextHeight();

        content->setSize (150, 400);
        EXPECT_EQ (content->getLocalBounds(), editor->getBounds());
        EXPECT_GT (editor->getTextHeight(), wideHeight);
    }
}

TEST_F (HelpWindowsTest, OnlyTheRemarkIsDrawnDimmed)
{
    HelpWindowContentComp content (strHelpText, 1758);
    // Wide enough that no paragraph wraps; a wrapped one would add a band and upset the count of
    // six.
    content.setSize (1200, 400);

    const auto bands = darkestLevelPerTextBand (content);
    ASSERT_EQ (6u, bands.size());   // five help paragraphs and the remark

    for (size_t i = 0; i + 1 < bands.size(); ++i)
        EXPECT_LT (bands[i], 60) << "band " << i;

    EXPECT_GT (bands.back(), 80);
    EXPECT_LT (bands.back(), 130);
}

// The windows go on the desktop. Without an X display JUCE gives them a peer
// with no native window, which is all these checks need.
template <typename Window>
void expectHiddenWindowOnDesktop (Window& window, const juce::String& title)
{
    EXPECT_EQ (title, window.getName());
    EXPECT_FALSE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_EQ (juce::Colour (0xffeff2f3), window.getBackgroundColour());
    // DocumentWindow returns null for a button it was not asked to have, so these tell which title
    // bar buttons exist.
    EXPECT_NE (nullptr, window.getCloseButton());
    EXPECT_NE (nullptr, window.getMinimiseButton());
    EXPECT_NE (nullptr, window.getMaximiseButton());
    EXPECT_TRUE (window.isResizable());
}

TEST_F (HelpWindowsTest, HelpWindowStartsHiddenOnTheDesktop)
{
    HelpWindowClass window (strHelpText, 1758);
    expectHiddenWindowOnDesktop (window, " Voxmark Upload Help ");
    ASSERT_NE (nullptr, dynamic_cast<HelpWindowContentComp*> (window.getContentComponent()));
}

TEST_F (HelpWindowsTest, UpdateSwWindowStartsHiddenOnTheDesktop)
{
    UpdateSwWindowClass window (strUpdateSwText);
    expectHiddenWindowOnDesktop (window, " Could not connect to device ");
    auto* content = window.getContentComponent();
    ASSERT_NE (nullptr, dynamic_cast<UpdateSwWindowContentComp*> (content));
    EXPECT_EQ (expectedUpdateSwText, findEditor (*content)->getText());
}

TEST_F (HelpWindowsTest, CloseOnlyHidesAndReopeningShowsTheSameText)
{
    HelpWindowClass window (strHelpText, 1758);
    // Kept to compare identity after closing: the window must hold on to this very component, not
    // build a new one.
    auto* content = window.getContentComponent();
    ASSERT_NE (nullptr, content);
    const auto expected = expectedHelpText + "\nThis Voxmark was created using application: R1758";

    // The second round is the reopening: it starts from a window that was already closed once.
    for (int round = 0; round < 2; ++round)
    {
        window.setSize (700, 250);
        window.setVisible (true);
        ASSERT_TRUE (window.isVisible());

        window.closeButtonPressed();
        EXPECT_FALSE (window.isVisible());
        // Still on the desktop though hidden, so setVisible alone can bring it back.
        EXPECT_TRUE (window.isOnDesktop());
        EXPECT_EQ (content, window.getContentComponent());
        EXPECT_EQ (expected, findEditor (*content)->getText());
    }

    UpdateSwWindowClass notice (strUpdateSwText);
    notice.setSize (380, 190);
    notice.setVisible (true);
    notice.closeButtonPressed();
    EXPECT_FALSE (notice.isVisible());
    EXPECT_EQ (expectedUpdateSwText, findEditor (*notice.getContentComponent())->getText());
}
