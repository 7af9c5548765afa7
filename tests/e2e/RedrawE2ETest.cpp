// SPDX-License-Identifier: GPL-3.0-or-later
// What the screen shows once a window went away, was shown or grew: the area is painted
// again by itself, without the pointer moving (X events the framework read during another
// call and then left waiting were once only dispatched by the next motion). Each runs on
// the bare display and under a window manager.
#include "E2EDriver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace e2e;

namespace
{
std::string Box (char cLetter)
{
    return std::string ("name=Redraw ") + cLetter + RUNTAG + "\nserial=RDW-000" + cLetter + "\n";
}

// A screen rectangle's pixels.
struct SHOT
{
    GEOMETRY g;
    std::vector<unsigned char> aRGB;

    static SHOT Take (GEOMETRY const& g) { return { g, Grab (g.x, g.y, g.w, g.h) }; }
    bool Valid() const { return g.w > 0 && g.h > 0 && aRGB.size() == std::size_t (g.w * g.h * 3); }
    bool Contains (int x, int y) const { return x >= g.x && y >= g.y && x < g.x + g.w && y < g.y + g.h; }
    // Screen coordinates.
    unsigned char const* At (int x, int y) const { return aRGB.data() + 3 * ((y - g.y) * g.w + (x - g.x)); }
    // Beside the screenshots, as a PPM image: what a failed comparison compared.
    void Keep (std::string const& strName) const
    {
        if (! Valid())
            return;
        ::mkdir (PELLIXE2EBUILDDIR "/screenshots", 0700);
        WriteFile (std::string (PELLIXE2EBUILDDIR) + "/screenshots/e2e-" + strName + ".ppm",
                   "P6\n" + std::to_string (g.w) + " " + std::to_string (g.h) + "\n255\n" + std::string (aRGB.begin(), aRGB.end()));
    }
};

bool Near (unsigned char const* p, unsigned char const* q)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs (int (p[i]) - int (q[i])) > 24)
            return false;
    return true;
}

bool Inside (GEOMETRY const& r, int x, int y)
{
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

GEOMETRY Intersection (GEOMETRY const& a, GEOMETRY const& b)
{
    const int x0 = std::max (a.x, b.x), y0 = std::max (a.y, b.y);
    const int x1 = std::min (a.x + a.w, b.x + b.w), y1 = std::min (a.y + a.h, b.y + b.h);
    return x1 > x0 && y1 > y0 ? GEOMETRY { x0, y0, x1 - x0, y1 - y0 } : GEOMETRY {};
}

// Pixels of `region` (minus the holes) that differ between two shots holding it.
int Differing (SHOT const& a, SHOT const& b, GEOMETRY const& region, std::vector<GEOMETRY> const& aHoles = {})
{
    auto inHole = [&] (int x, int y)
    {
        return std::any_of (aHoles.begin(), aHoles.end(), [&] (GEOMETRY const& hole) { return Inside (hole, x, y); });
    };
    if (! a.Valid() || ! b.Valid())
        return region.w * region.h;
    int n = 0;
    for (int y = region.y; y < region.y + region.h; ++y)
        for (int x = region.x; x < region.x + region.w; ++x)
            if (! inHole (x, y) && a.Contains (x, y) && b.Contains (x, y) && ! Near (a.At (x, y), b.At (x, y)))
                ++n;
    return n;
}

// A shot of g once it stopped changing (a window still painting its first frame is not a reference).
SHOT Settled (GEOMETRY const& g)
{
    SHOT last = SHOT::Take (g);
    WaitFor ([&]
    {
        SHOT now = SHOT::Take (g);
        const bool bSame = now.aRGB == last.aRGB;
        last = std::move (now);
        return bSame && last.Valid();
    }, SOON);
    return last;
}

void PointerTo (int x, int y)
{
    // A move to where the pointer already is never ends with --sync.
    const auto where = Keys (Run ({ "/usr/bin/xdotool", "getmouselocation", "--shell" }));
    auto at = [&where] (char const* pKey) { auto it = where.find (pKey); return it != where.end() ? std::atoi (it->second.c_str()) : -1; };
    if (at ("X") != x || at ("Y") != y)
        Run ({ "/usr/bin/xdotool", "mousemove", "--sync", std::to_string (x), std::to_string (y) });
}

enum class EDISPLAY { BARE, MANAGED };

// The run's display: the one ctest gives, or an X server of its own with jwm.
class RedrawTest : public ::testing::TestWithParam<EDISPLAY>
{
protected:
    void SetUp() override
    {
        if (GetParam() == EDISPLAY::MANAGED)
        {
            m_pDisplay = std::make_unique<CManagedDisplay>();
            ASSERT_TRUE (m_pDisplay->Start());
        }
    }
    void TearDown() override { m_pDisplay.reset(); }

    // Keys reach the main window (the manager gives the focus to whatever it likes).
    void FocusMain (CProgramRun& run)
    {
        if (m_pDisplay != nullptr)
        {
            ASSERT_TRUE (Activate (run.WindowId(), SOON));
        }
        run.Focus();
        // Then off the panel's name, whose tooltip would come up over what the test looks at:
        // to the empty corner under the panels.
        const GEOMETRY g = run.Window();
        PointerTo (g.x + g.w - 10, g.y + g.h - 8);
    }

    std::string OpenOptions (CProgramRun& run)
    {
        FocusMain (run);
        run.Key ("alt+o");
        return run.WaitForWindow ("^Options$", SOON);
    }

    std::string Name (std::string const& strWhat) const
    {
        return "redraw-" + strWhat + (GetParam() == EDISPLAY::MANAGED ? "-wm" : "-bare");
    }

    std::unique_ptr<CManagedDisplay> m_pDisplay;
};

std::string DisplayName (::testing::TestParamInfo<EDISPLAY> const& info)
{
    return info.param == EDISPLAY::MANAGED ? "WindowManager" : "Bare";
}

char const* const PALETTES[] = { "normal", "high-contrast" };
}

TEST_P (RedrawTest, ClosedComboListLeavesTheOptionsDialogPainted)
{
    CProgramRun run;
    for (char c : { 'a', 'b', 'c' })
        run.AddBox (std::string (1, c), Box (c));
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 420; }, SOON));

    for (char const* pPalette : PALETTES)
    {
        SCOPED_TRACE (pPalette);
        const std::string strOptions = OpenOptions (run);
        ASSERT_FALSE (strOptions.empty()) << "no options dialog";
        const GEOMETRY dialog = run.Geometry (strOptions);
        // The list is opened with a click; from then on the pointer stays where it clicked.
        const int xCombo = dialog.x + OPTIONSLAYOUT::COMBOX, yCombo = dialog.y + OPTIONSLAYOUT::COMBOY;
        PointerTo (xCombo, yCombo);
        const SHOT before = Settled (dialog);

        // Closed by Escape (nothing chosen), by Return on another box (the page is rebuilt) and
        // by a click on the last box (the pointer then rests where the list was).
        for (char const* pClose : { "Escape", "Return", "click" })
        {
            SCOPED_TRACE (pClose);
            PointerTo (xCombo, yCombo);
            e2e::Run ({ "/usr/bin/xdotool", "click", "1" });
            const std::string strList = run.WaitForWindow ("^menu$", SOON);
            ASSERT_FALSE (strList.empty()) << "the combo box's list did not open";
            const GEOMETRY list = run.Geometry (strList);
            const GEOMETRY over = Intersection (list, dialog);
            ASSERT_GT (over.w * over.h, 1000) << "the list does not lie over the dialog";
            // Painted, the open list differs from the dialog under it: a list left behind would be seen.
            ASSERT_TRUE (WaitFor ([&] { return Differing (before, SHOT::Take (over), over) > over.w * over.h / 20; }, SOON));

            if (std::string (pClose) == "click")
            {
                // Onto the item, then a little within it, so that the list highlights it.
                PointerTo (list.x + 30, list.y + list.h - 14);
                PointerTo (list.x + 34, list.y + list.h - 12);
                e2e::Run ({ "/usr/bin/xdotool", "click", "1" });
            }
            else
            {
                if (std::string (pClose) == "Return")
                    run.Key ("Down");
                run.Key (pClose);
            }
            ASSERT_TRUE (run.WaitWindowGone (strList, SOON));
            // Where the list was, the dialog again (a caret or focus mark may differ in a few pixels).
            int nLeft = 0;
            if (! WaitFor ([&] { nLeft = Differing (before, SHOT::Take (over), over); return nLeft <= over.w * over.h / 100; }, SOON))
            {
                ADD_FAILURE() << nLeft << " of " << over.w * over.h << " pixels still differ";
                before.Keep (Name (std::string ("combo-before-") + pPalette));
                SHOT::Take (over).Keep (Name (std::string ("combo-closed-") + pPalette));
            }
        }
        run.Screenshot (Name (std::string ("combo-closed-") + pPalette));
        run.Key ("Escape");
        ASSERT_TRUE (run.WaitWindowGone (strOptions, SOON));
        FocusMain (run);
        run.Key ("alt+c");
    }
}

TEST_P (RedrawTest, WindowAlwaysOnTopIsPaintedAroundAndAfterTheOptionsDialog)
{
    CProgramRun run;
    run.AddBox ("a", Box ('a'));
    run.AddBox ("b", Box ('b'));
    run.AddBox ("c", Box ('c'));
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 420; }, SOON));

    for (char const* pPalette : PALETTES)
    {
        SCOPED_TRACE (pPalette);
        FocusMain (run);
        run.Key ("alt+t");
        ASSERT_TRUE (WaitFor ([&] { return ReadFile (run.SettingsFile()).find ("\"AlwaysOnTop\" val=\"1\"") != std::string::npos; }, SOON));
        FocusMain (run);
        const GEOMETRY window = run.Window();
        const SHOT before = Settled (window);
        // The first input, which the keys gave the focus: its focus mark comes and goes with the dialog.
        const GEOMETRY focused { window.x + PANELLAYOUT::ControlX (0, 0), window.y + PANELLAYOUT::ControlY(), 60, PANELLAYOUT::ToggleY() - PANELLAYOUT::ControlY() };

        const std::string strOptions = OpenOptions (run);
        ASSERT_FALSE (strOptions.empty()) << "no options dialog";
        const GEOMETRY dialog = run.Geometry (strOptions);
        const GEOMETRY main = run.Window();
        ASSERT_EQ (main.x, window.x);
        ASSERT_EQ (main.y, window.y);
        // The strips of the window beside and under the dialog show the window as it was
        // (but for the title and menu bars, drawn inactive while the dialog has the focus).
        const GEOMETRY bars { window.x, window.y, window.w, PANELLAYOUT::CONTENTTOP };
        int nLeft = 0;
        if (! WaitFor ([&] { nLeft = Differing (before, SHOT::Take (window), window, { dialog, focused, bars }); return nLeft <= 40; }, SOON))
        {
            ADD_FAILURE() << nLeft << " pixels around the dialog differ";
            before.Keep (Name (std::string ("on-top-before-") + pPalette));
            SHOT::Take (window).Keep (Name (std::string ("on-top-around-dialog-") + pPalette));
        }
        run.Screenshot (Name (std::string ("on-top-options-open-") + pPalette));

        run.Key ("Escape");
        ASSERT_TRUE (run.WaitWindowGone (strOptions, SOON));
        EXPECT_TRUE (WaitFor ([&] { nLeft = Differing (before, SHOT::Take (window), window, { focused }); return nLeft <= 40; }, SOON))
            << nLeft << " pixels of the window differ once the dialog is closed";
        run.Screenshot (Name (std::string ("on-top-options-closed-") + pPalette));

        FocusMain (run);
        run.Key ("alt+t");
        ASSERT_TRUE (WaitFor ([&] { return ReadFile (run.SettingsFile()).find ("\"AlwaysOnTop\" val=\"0\"") != std::string::npos; }, SOON));
        run.Key ("alt+c");
    }
}

TEST_P (RedrawTest, FirmwareSuccessMessageHasNoProgressWindowLeftAroundIt)
{
    CProgramRun run;
    run.AddBox ("a", Box ('a'));
    ASSERT_TRUE (run.Start());

    // About three seconds of writing: long enough to see the progress window.
    const std::string strFile = run.m_strDir + "/image.bin";
    WriteFirmwareImage (strFile, std::string (1200, '\x5A'));

    const std::string strOptions = OpenOptions (run);
    ASSERT_FALSE (strOptions.empty()) << "no options dialog";
    run.ClickIn (strOptions, OPTIONSLAYOUT::FIRMWAREPATHX, OPTIONSLAYOUT::FIRMWAREPATHY);
    run.Type (strFile);
    const GEOMETRY dialog = run.Geometry (strOptions);
    PointerTo (dialog.x + OPTIONSLAYOUT::UPDATEX, dialog.y + OPTIONSLAYOUT::UPDATEY);
    GEOMETRY screen;
    std::sscanf (e2e::Run ({ "/usr/bin/xdotool", "getdisplaygeometry" }).c_str(), "%d %d", &screen.w, &screen.h);
    const SHOT before = Settled (screen);

    e2e::Run ({ "/usr/bin/xdotool", "click", "1" });
    const std::string strProgress = run.WaitForWindow ("^Pellix I-O$", SOON);
    ASSERT_FALSE (strProgress.empty()) << "no progress window";
    const GEOMETRY progress = run.Geometry (strProgress);
    ASSERT_GT (progress.w, 0);
    // Its edge, a band a few pixels wide, against what lay there before.
    auto changed = [&] (std::vector<GEOMETRY> const& aHoles)
    {
        const SHOT now = SHOT::Take (progress);
        int n = 0;
        for (GEOMETRY band : { GEOMETRY { progress.x, progress.y, progress.w, 4 },
                               GEOMETRY { progress.x, progress.y + progress.h - 4, progress.w, 4 },
                               GEOMETRY { progress.x, progress.y, 4, progress.h },
                               GEOMETRY { progress.x + progress.w - 4, progress.y, 4, progress.h } })
            n += Differing (before, now, band, aHoles);
        return n;
    };
    // A border left behind would be seen.
    ASSERT_TRUE (WaitFor ([&] { return changed ({}) > 200; }, SOON)) << "the progress window looks like what lies under it";

    // Then "updated", in a message box of its own.
    std::string strDone;
    ASSERT_TRUE (WaitFor ([&]
    {
        for (auto const& strID : run.VisibleWindows())
            if (strID != strProgress && strID != strOptions && strID != run.WindowId() && CProgramRun::WindowName (strID) == "Pellix I-O")
                strDone = strID;
        return ! strDone.empty();
    }, 30000)) << run.Log ("a");
    ASSERT_TRUE (run.WaitWindowGone (strProgress, SOON));
    const GEOMETRY done = run.Geometry (strDone);
    auto left = [&] { return changed ({ done }); };

    int nLeft = 0;
    EXPECT_TRUE (WaitFor ([&] { nLeft = left(); return nLeft <= 20; }, SOON)) << nLeft << " pixels of the edge differ";
    run.Screenshot (Name ("firmware-done"));

    EXPECT_TRUE (run.AnswerMessageBox (SOON));
    EXPECT_TRUE (run.AnswerMessageBox (SOON)) << "no notice to power-cycle the box";
    EXPECT_TRUE (run.WaitWindowGone (strOptions, SOON));
}

TEST_P (RedrawTest, NoDevicesMessageAnsweredIsPaintedAwayWithoutThePointerMoving)
{
    for (char const* pPalette : PALETTES)
    {
        SCOPED_TRACE (pPalette);
        CProgramRun run;
        if (pPalette != PALETTES[0])
        {
            ::mkdir ((run.m_strHome + "/xdg-config").c_str(), 0700);
            ::mkdir ((run.m_strHome + "/xdg-config/Pellix I-O").c_str(), 0700);
            WriteFile (run.SettingsFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                           "  <VALUE name=\"HighContrast\" val=\"1\"/>\n</PROPERTIES>\n");
        }
        ASSERT_TRUE (run.Start());
        // A few times: the message comes back with each scan asked for. Whether the events
        // were left waiting depended on what else happened at that moment.
        for (int nTry = 0; nTry < 4; ++nTry)
        {
            SCOPED_TRACE (nTry);
            if (nTry > 0)
            {
                FocusMain (run);
                run.Key ("alt+s");
            }
            const std::string strBox = run.WaitForWindow ("^Pellix I-O$", SOON);
            ASSERT_FALSE (strBox.empty()) << "no message";
            const GEOMETRY main = run.Window();
            // The strip between the menu bar and the link indicator, without its edges.
            const GEOMETRY strip { main.x + 2, main.y + PANELLAYOUT::CONTENTTOP + 2, main.w - 4, main.h - PANELLAYOUT::CONTENTTOP - 24 };
            // How much of it differs from its own top left corner (the plain background).
            auto marked = [&]
            {
                const SHOT now = SHOT::Take (strip);
                if (! now.Valid())
                    return strip.w * strip.h;
                int n = 0;
                for (int y = strip.y; y < strip.y + strip.h; ++y)
                    for (int x = strip.x; x < strip.x + strip.w; ++x)
                        n += Near (now.At (x, y), now.At (strip.x, strip.y)) ? 0 : 1;
                return n;
            };
            // The message lies over the strip; where a manager put it elsewhere, it is moved there.
            if (! WaitFor ([&] { return marked() > 500; }, 2000))
                e2e::Run ({ "/usr/bin/xdotool", "windowmove", "--sync", strBox, std::to_string (main.x - 40), std::to_string (main.y + 100) });
            ASSERT_TRUE (WaitFor ([&] { return marked() > 500; }, SOON)) << "the message does not lie over the strip";
            ASSERT_FALSE (Inside (run.Geometry (strBox), strip.x, strip.y)) << "the message covers the reference corner";

            // Answered from the keyboard: the pointer does not move.
            ASSERT_TRUE (run.AnswerMessageBox (SOON));
            int nLeft = 0;
            EXPECT_TRUE (WaitFor ([&] { nLeft = marked(); return nLeft == 0; }, SOON)) << nLeft << " pixels of the message are left";
        }
        run.Screenshot (Name (std::string ("no-devices-answered-") + pPalette));
    }
}

TEST_P (RedrawTest, TitleBarSpansTheWidenedWindow)
{
    CProgramRun run;
    run.AddBox ("a", Box ('a'));
    ASSERT_TRUE (run.Start());
    ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 140; }, SOON));

    for (char const* pPalette : PALETTES)
    {
        SCOPED_TRACE (pPalette);
        if (pPalette != PALETTES[0])
        {
            FocusMain (run);
            run.Key ("alt+c");
            for (char c : { 'b', 'c', 'd' })
                run.RemoveBox (std::string (1, c));
            // Their panels stay until dismissed, from the right.
            for (int nPanel = 3; nPanel >= 1; --nPanel)
                ASSERT_TRUE (run.DismissPanel (nPanel, 140 * nPanel, SOON)) << run.Window().w;
        }
        // The title bar's left end, where neither the title nor the close button is: each row's colour.
        GEOMETRY g = run.Window();
        const SHOT reference = Settled ({ g.x, g.y, 4, 22 });
        ASSERT_TRUE (reference.Valid());
        for (int y = 0; y < 22; ++y)
            ASSERT_FALSE (reference.At (g.x + 2, g.y + y)[0] < 8 && reference.At (g.x + 2, g.y + y)[1] < 8 && reference.At (g.x + 2, g.y + y)[2] < 8)
                << "row " << y << " of the title bar is black";

        int nBoxes = 1;
        for (char c : { 'b', 'c', 'd' })
        {
            run.AddBox (std::string (1, c), Box (c));
            ++nBoxes;
            SCOPED_TRACE (nBoxes);
            ASSERT_TRUE (WaitFor ([&] { return run.Window().w == 140 * nBoxes; }, SOON));
            g = run.Window();
            // The rows above and under the title and the button, across the whole width.
            auto wrong = [&]
            {
                const SHOT now = SHOT::Take ({ g.x, g.y, g.w, 22 });
                if (! now.Valid())
                    return g.w;
                int n = 0;
                for (int x = g.x; x < g.x + g.w; ++x)
                    for (int y : { 1, 2, 3, 19, 20 })
                        n += Near (now.At (x, g.y + y), reference.At (reference.g.x + 2, reference.g.y + y)) ? 0 : 1;
                return n;
            };
            int nWrong = 0;
            EXPECT_TRUE (WaitFor ([&] { nWrong = wrong(); return nWrong == 0; }, SOON)) << nWrong << " pixels of the title bar's edges are off";
        }
        run.Screenshot (Name (std::string ("title-bar-widened-") + pPalette));
    }
}

INSTANTIATE_TEST_SUITE_P (E2ERedraw, RedrawTest, ::testing::Values (EDISPLAY::BARE, EDISPLAY::MANAGED), DisplayName);
