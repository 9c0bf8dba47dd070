// The screen benchmarks' native baseline: the text view the native GTK editor shows its text
// in (a GtkTextView in a scrolled window), one window per file named, the caret at the end of
// the text and the keyboard's focus in it. Ends when its last window closes.

#include <gtk/gtk.h>

namespace
{

void openWindow(const char* path, int* open)
{
    gchar* text = nullptr;
    gsize length = 0;
    if (g_file_get_contents(path, &text, &length, nullptr) == FALSE)
        text = g_strdup("");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), path);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* view = gtk_text_view_new();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, text, gint(length));
    g_free(text);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_place_cursor(buffer, &end);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_container_add(GTK_CONTAINER(window), scrolled);
    ++*open;
    g_signal_connect(window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, int* windows)
                                {
                                    if (--*windows == 0)
                                        gtk_main_quit();
                                }),
                     open);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    int open = 0;
    for (int i = 1; i < argc; ++i)
        openWindow(argv[i], &open);
    if (open > 0)
        gtk_main();
    return 0;
}
