// The GTK back end on a display of its own: the UI thread's queue in the GLib main loop, sends
// from other threads, nested loops, timers on the real clock, windows with their overlays, the
// clipboard through GTK and the monitors.
#include "platform/ui/GtkPlatform.hpp"
#include "platform/ui/GtkWebView.hpp"

#include "test/platform/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

namespace
{

class GtkPlatformTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        platform = ui::GtkPlatform::open(error);
        ASSERT_TRUE(platform) << error;
    }

    std::unique_ptr<ui::GtkPlatform> platform;
};

TEST_F(GtkPlatformTest, AWindowHasAnOverlayInItsGtkWindowAndTheWebViewIsAttached)
{
    uitest::Recorder recorder(*platform);
    const ui::WindowHandle window = recorder.create();
    ASSERT_NE(window, 0U);
    GtkWidget* overlay = platform->overlayOf(window);
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(GTK_IS_OVERLAY(overlay));
    ASSERT_NE(platform->toplevelOf(window), nullptr);
    EXPECT_EQ(gtk_widget_get_toplevel(overlay), GTK_WIDGET(platform->toplevelOf(window)));
    EXPECT_EQ(platform->windowOfWidget(overlay), window);
    EXPECT_EQ(platform->webView().get(), &platform->gtkWebView());
    EXPECT_EQ(platform->overlayOf(window + 1), nullptr);
    EXPECT_TRUE(platform->destroyWindow(window));
    EXPECT_EQ(platform->overlayOf(window), nullptr);
}

} // namespace
