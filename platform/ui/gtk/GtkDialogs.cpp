// The GTK back end's modal dialogs: message boxes and task dialogs as GtkMessageDialog, the popup
// menu as a GtkMenu, the Save and Open dialogs as GtkFileChooserNative and the check list as a
// GtkDialog with a list of check boxes. Each runs its own loop on the UI thread, in which the
// platform's queue keeps being dispatched; asked for on another thread, it is shown by the UI
// thread while the caller waits. The credential prompt packs what was typed as the user name and
// the password in UTF-16, each followed by a NUL, and zeroes every copy it made on the way.
#include "common/Log.hpp"
#include "common/Util.hpp"
#include "platform/ui/gtk/GtkPlatform.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ui
{

namespace
{

// An icon of None, or a value outside the enumeration, ends in GTK_MESSAGE_OTHER, GTK's type for a
// message that fits none of the named kinds. There is no default label, so a compiler that warns
// about unhandled enumerators can point here when one is added.
GtkMessageType messageTypeOf(MessageBoxIcon icon)
{
    switch (icon)
    {
    case MessageBoxIcon::Information:
        return GTK_MESSAGE_INFO;
    case MessageBoxIcon::Warning:
        return GTK_MESSAGE_WARNING;
    case MessageBoxIcon::Error:
        return GTK_MESSAGE_ERROR;
    case MessageBoxIcon::Question:
        return GTK_MESSAGE_QUESTION;
    case MessageBoxIcon::None:
        break;
    }
    return GTK_MESSAGE_OTHER;
}

/// A message dialog owned by `owner` (null for none), its markup off: the texts are shown as
/// they stand.
GtkWidget* messageDialog(GtkWindow* owner, MessageBoxIcon icon, const std::u16string& title,
                         const std::u16string& text, const std::u16string& secondary)
{
    // The text goes in as an argument to "%s" because GTK takes a printf format here: a message
    // such as "50% done" would otherwise be read for conversions. GTK_BUTTONS_NONE leaves the
    // buttons to the callers, which must add their own before running the dialog.
    GtkWidget* dialog =
        gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, messageTypeOf(icon), GTK_BUTTONS_NONE, "%s",
                               Util::utf16ToUtf8(text).c_str());
    if (!secondary.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 Util::utf16ToUtf8(secondary).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Util::utf16ToUtf8(title).c_str());
    return dialog;
}

/// Runs a dialog to its end; the response, or IDCANCEL-like `closed` when it was closed.
int runDialog(GtkWidget* dialog, int closed)
{
    // GTK reports its own responses, such as the window being closed, as negative numbers, so
    // button ids must be 0 or more to be told apart from them. The response is kept in a local
    // because the dialog is destroyed before it is returned; callers must not touch the widget
    // afterwards.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response < 0 ? closed : response;
}

// Adds one GTK filter per entry, in the given order, and preselects the one at index `selected`.
// An index past the end selects nothing, and an empty list adds no filter at all.
void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters,
                std::size_t selected)
{
    for (std::size_t i = 0; i < filters.size(); ++i)
    {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, Util::utf16ToUtf8(filters[i].name).c_str());
        // A pattern may hold several, separated by ";".
        for (const std::string& pattern :
             Util::splitStringToVector(Util::utf16ToUtf8(filters[i].pattern), ';'))
        {
            // A stray separator gives an empty piece, which is skipped: "*.png;*.jpg;" adds two
            // patterns, not three.
            if (!pattern.empty())
                gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        // A new filter starts with a floating reference that the chooser takes over, so it is not
        // released here.
        gtk_file_chooser_add_filter(chooser, filter);
        if (i == selected)
            gtk_file_chooser_set_filter(chooser, filter);
    }
}

// Copies the chosen files out as UTF-16. GTK hands over both the list and its strings, so each
// string is freed once it is converted and the list cells after the loop. With nothing chosen the
// list is null and the result is empty.
std::vector<std::u16string> chosenPaths(GtkFileChooser* chooser)
{
    std::vector<std::u16string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* at = names; at != nullptr; at = at->next)
    {
        paths.push_back(Util::utf8ToUtf16(static_cast<const char*>(at->data)));
        g_free(at->data);
    }
    g_slist_free(names);
    return paths;
}

} // namespace

MessageBoxResult GtkPlatform::doMessageBox(WindowHandle owner, const std::u16string& text,
                                           const std::u16string& caption,
                                           const MessageBoxStyle& style)
{
    // Cancel is the answer unless a button replaces it, so closing the box gives Cancel even where
    // the style offers no such button, as with Ok or YesNo. The lambda writes to this local by
    // reference, which relies on runOnUiThread returning only once the lambda is done.
    MessageBoxResult result = MessageBoxResult::Cancel;
    runOnUiThread(
        [&]
        {
            GtkWidget* dialog = messageDialog(owner != 0 ? toplevelOf(owner) : nullptr, style.icon,
                                              caption, text, std::u16string());
            std::vector<std::pair<const char*, MessageBoxResult>> buttons;
            switch (style.buttons)
            {
            case MessageBoxButtons::Ok:
                buttons = {{"_OK", MessageBoxResult::Ok}};
                break;
            case MessageBoxButtons::OkCancel:
                buttons = {{"_OK", MessageBoxResult::Ok}, {"_Cancel", MessageBoxResult::Cancel}};
                break;
            case MessageBoxButtons::YesNo:
                buttons = {{"_Yes", MessageBoxResult::Yes}, {"_No", MessageBoxResult::No}};
                break;
            case MessageBoxButtons::YesNoCancel:
                buttons = {{"_Yes", MessageBoxResult::Yes},
                           {"_No", MessageBoxResult::No},
                           {"_Cancel", MessageBoxResult::Cancel}};
                break;
            }
            // A button's response is its index in the vector, which lets the answer be looked up
            // after the run. With YesNoCancel, "No" answers 1 and buttons[1] gives
            // MessageBoxResult::No.
            for (std::size_t i = 0; i < buttons.size(); ++i)
                gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].first, static_cast<int>(i));
            // The style counts its default button from 1 and the responses count from 0.
            // Out-of-range values are clamped: 0 picks the first button, and 3 in a box of two
            // gives clamp(2, 0, 1) = 1, the last one.
            const int preferred =
                std::clamp(style.defaultButton - 1, 0, static_cast<int>(buttons.size()) - 1);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), preferred);
            const int response = runDialog(dialog, -1);
            // Closing the box comes back from runDialog as -1, which fails this range check and
            // leaves the result at Cancel.
            if (response >= 0 && response < static_cast<int>(buttons.size()))
                result = buttons[static_cast<std::size_t>(response)].second;
        });
    return result;
}

// Returns the id of the button pressed, or IDCANCEL when the dialog is closed, whether or not it
// has a Cancel button. Ids go to GTK as responses unchanged, so a custom button needs an id of 0
// or more: runDialog would turn a negative one into IDCANCEL. The result stays 0 if the lambda is
// not run.
int GtkPlatform::doTaskDialog(const TaskDialog& task)
{
    int result = 0;
    runOnUiThread(
        [&]
        {
            GtkWidget* dialog =
                messageDialog(task.owner != 0 ? toplevelOf(task.owner) : nullptr, task.icon,
                              task.windowTitle, task.mainInstruction, task.content);
            for (const DialogButton& button : task.buttons)
                gtk_dialog_add_button(GTK_DIALOG(dialog), Util::utf16ToUtf8(button.text).c_str(),
                                      button.id);
            // The table fixes the order in which the common buttons are added, whatever the order
            // of the bits. They follow the task's custom buttons, so one custom button with Ok and
            // Cancel gives custom, OK, Cancel.
            static constexpr std::pair<std::uint32_t, std::pair<const char*, int>> Common[] = {
                {TaskDialog::Ok, {"_OK", IDOK}},
                {TaskDialog::Yes, {"_Yes", IDYES}},
                {TaskDialog::No, {"_No", IDNO}},
                {TaskDialog::Cancel, {"_Cancel", IDCANCEL}},
                {TaskDialog::Close, {"_Close", IDCLOSE}},
            };
            for (const auto& [bit, button] : Common)
            {
                if ((task.commonButtons & bit) != 0)
                    gtk_dialog_add_button(GTK_DIALOG(dialog), button.first, button.second);
            }
            // With neither custom nor common buttons the dialog could only be closed, so it gets
            // an OK button.
            if (task.buttons.empty() && task.commonButtons == TaskDialog::None)
                gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", IDOK);
            // The task's own default wins when it is not 0; otherwise it is the first custom
            // button, and IDOK when there are none.
            const int preferred = task.defaultButton != 0 ? task.defaultButton
                                  : !task.buttons.empty() ? task.buttons.front().id
                                                          : IDOK;
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), preferred);
            result = runDialog(dialog, IDCANCEL);
        });
    return result;
}

// Builds the menu, runs a nested main loop until it is dismissed and returns the chosen item's
// command. 0 means that nothing was chosen or the menu could not be shown, so an item whose
// command is 0 looks the same as a dismissal.
std::uintptr_t GtkPlatform::doTrackPopupMenu(WindowHandle owner, const PopupMenu& popup,
                                             Point point)
{
    GtkWidget* menu = gtk_menu_new();
    std::uintptr_t chosen = 0;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    for (const MenuItem& item : popup.items)
    {
        GtkWidget* widget = nullptr;
        if (item.separator)
        {
            widget = gtk_separator_menu_item_new();
        }
        else if (item.checked)
        {
            widget = gtk_check_menu_item_new_with_label(Util::utf16ToUtf8(item.text).c_str());
            // Setting the check mark makes GTK emit "activate" on the item. This must therefore
            // stay ahead of the signal connection below; done after it, building the menu would
            // already store this item's command in `chosen`, and dismissing the menu would return
            // it.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
        }
        else
        {
            widget = gtk_menu_item_new_with_label(Util::utf16ToUtf8(item.text).c_str());
        }
        gtk_widget_set_sensitive(widget, item.grayed || item.separator ? FALSE : TRUE);
        if (!item.separator && !item.grayed)
        {
            // The command travels in the pointer value itself, with nothing allocated. A
            // captureless lambda is needed for a C callback, so the handler finds both the command
            // and the place to store it through the item's object data.
            g_object_set_data(G_OBJECT(widget), "tv-command",
                              reinterpret_cast<gpointer>(item.command));
            // This is the address of a local. It stays valid because the menu is run and destroyed
            // before the function returns.
            g_object_set_data(G_OBJECT(widget), "tv-chosen", &chosen);
            g_signal_connect(
                widget, "activate",
                G_CALLBACK(+[](GtkMenuItem* activated, gpointer)
                           {
                               auto* into = static_cast<std::uintptr_t*>(
                                   g_object_get_data(G_OBJECT(activated), "tv-chosen"));
                               *into = reinterpret_cast<std::uintptr_t>(
                                   g_object_get_data(G_OBJECT(activated), "tv-command"));
                           }),
                nullptr);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
    }
    // The item's "activate" comes right after the menu's "deactivate", in the same dispatch,
    // before the loop returns.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                         g_main_loop_quit(static_cast<GMainLoop*>(data));
                     }),
                     loop);
    GtkWindow* toplevel = toplevelOf(owner);
    GdkWindow* anchor = toplevel != nullptr ? gtk_widget_get_window(GTK_WIDGET(toplevel))
                                            : gdk_screen_get_root_window(gdk_screen_get_default());
    const std::optional<Rect> ownerRect = windowModel().rect(rootWindow(owner));
    // Points come in pixels while GDK works in scaled units, hence the division by _scale. Against
    // the root window the point is used as it is; against an owner it is first made relative to
    // the owner's rectangle. With a scale of 2, the point (640, 400) and an owner at (200, 100),
    // the menu opens at (220, 150) in the owner's window.
    GdkRectangle at{point.x / _scale, point.y / _scale, 1, 1};
    if (toplevel != nullptr && anchor != nullptr && ownerRect)
        at = GdkRectangle{(point.x - ownerRect->left) / _scale, (point.y - ownerRect->top) / _scale,
                          1, 1};
    // A toplevel that is not realized yet has no GDK window to anchor to. The loop and the menu
    // already exist here, so this early return has to release both.
    if (anchor == nullptr)
    {
        g_main_loop_unref(loop);
        gtk_widget_destroy(menu);
        return 0;
    }
    gtk_menu_popup_at_rect(GTK_MENU(menu), anchor, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    // If GTK could not pop the menu up, for instance because the input grab was refused, no
    // "deactivate" would follow and the loop would never end. It is run only when the menu is
    // really visible.
    if (gtk_widget_get_visible(menu))
        g_main_loop_run(loop);
    g_main_loop_unref(loop);
    gtk_widget_destroy(menu);
    return chosen;
}

FileDialogResult GtkPlatform::doShowSaveDialog(const SaveFileDialog& save)
{
    FileDialogResult result;
    runOnUiThread(
        [&]
        {
            GtkFileChooserNative* native = gtk_file_chooser_native_new(
                nullptr, save.owner != 0 ? toplevelOf(save.owner) : nullptr,
                GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            addFilters(chooser, save.filters, save.selectedFilter);
            std::error_code error;
            // The overload with an error code makes a folder that is gone or cannot be examined
            // count as no directory instead of throwing through the GTK callback. The chooser then
            // starts in a folder of its own choice.
            if (!save.defaultFolder.empty() &&
                std::filesystem::is_directory(std::filesystem::path(save.defaultFolder), error))
                gtk_file_chooser_set_current_folder(chooser,
                                                    Util::utf16ToUtf8(save.defaultFolder).c_str());
            if (!save.defaultName.empty())
                gtk_file_chooser_set_current_name(chooser,
                                                  Util::utf16ToUtf8(save.defaultName).c_str());
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT)
            {
                std::vector<std::u16string> paths = chosenPaths(chooser);
                if (!paths.empty())
                {
                    std::u16string& path = paths.front();
                    // Only the part from the last slash on is searched for a dot, so a dot in a
                    // folder's name does not count. With the default "txt", "/home/a.b/notes"
                    // becomes "/home/a.b/notes.txt", while "/home/a.b/notes.bak" stays as it is. A
                    // default given as ".txt" gets no second dot.
                    const std::size_t slash = path.rfind(u'/');
                    const bool hasExtension =
                        path.find(u'.', slash == std::u16string::npos ? 0 : slash) !=
                        std::u16string::npos;
                    if (!hasExtension && !save.defaultExtension.empty())
                        path += (save.defaultExtension.front() == u'.' ? u"" : u".") +
                                save.defaultExtension;
                    result.paths.push_back(path);
                }
            }
            // The native chooser is a plain GObject and not a widget, so it is released with
            // g_object_unref where the other dialogs use gtk_widget_destroy. The paths must have
            // been copied out before this.
            g_object_unref(native);
        });
    return result;
}

FileDialogResult GtkPlatform::doShowOpenDialog(const OpenFileDialog& open)
{
    FileDialogResult result;
    runOnUiThread(
        [&]
        {
            GtkFileChooserNative* native = gtk_file_chooser_native_new(
                open.title.empty() ? nullptr : Util::utf16ToUtf8(open.title).c_str(),
                open.owner != 0 ? toplevelOf(open.owner) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                nullptr, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
            gtk_file_chooser_set_select_multiple(chooser, open.multiSelect ? TRUE : FALSE);
            addFilters(chooser, open.filters, 0);
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT)
                result.paths = chosenPaths(chooser);
            g_object_unref(native);
            // The recent list takes URIs, and g_filename_to_uri gives null for a path it cannot
            // convert, such as a relative one; that path is skipped. After a cancelled dialog the
            // paths are empty and nothing is added.
            if (open.addToRecent)
            {
                for (const std::u16string& path : result.paths)
                {
                    gchar* uri =
                        g_filename_to_uri(Util::utf16ToUtf8(path).c_str(), nullptr, nullptr);
                    if (uri != nullptr)
                        gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
                    g_free(uri);
                }
            }
        });
    return result;
}

CheckListResult GtkPlatform::doCheckListDialog(const CheckListDialog& checkList)
{
    CheckListResult result;
    // The states are filled in before the dialog exists, so the caller gets one entry per item
    // even if the lambda is not run. readChecks relies on this size and only overwrites entries.
    for (const CheckListDialog::Item& item : checkList.items)
        result.checked.push_back(item.checked);
    runOnUiThread(
        [&]
        {
            GtkWidget* dialog = gtk_dialog_new();
            gtk_window_set_title(GTK_WINDOW(dialog), Util::utf16ToUtf8(checkList.title).c_str());
            gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
            if (GtkWindow* owner = checkList.owner != 0 ? toplevelOf(checkList.owner) : nullptr)
                gtk_window_set_transient_for(GTK_WINDOW(dialog), owner);
            GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
            GtkWidget* explanation =
                gtk_label_new(Util::utf16ToUtf8(checkList.explanation).c_str());
            gtk_label_set_line_wrap(GTK_LABEL(explanation), TRUE);
            gtk_box_pack_start(GTK_BOX(area), explanation, FALSE, FALSE, 6);
            std::size_t columns = 0;
            for (const CheckListDialog::Item& item : checkList.items)
                columns = std::max(columns, item.columns.size());
            // Model column 0 holds the check state and text column c sits at c + 1. If the widest
            // item has two texts, the types are BOOLEAN, STRING, STRING. Items with fewer texts
            // leave their last cells unset, which show as empty.
            std::vector<GType> types(columns + 1, G_TYPE_STRING);
            types[0] = G_TYPE_BOOLEAN;
            GtkListStore* store =
                gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
            for (const CheckListDialog::Item& item : checkList.items)
            {
                GtkTreeIter row;
                gtk_list_store_append(store, &row);
                gtk_list_store_set(store, &row, 0, item.checked ? TRUE : FALSE, -1);
                for (std::size_t c = 0; c < item.columns.size(); ++c)
                    gtk_list_store_set(store, &row, static_cast<gint>(c + 1),
                                       Util::utf16ToUtf8(item.columns[c]).c_str(), -1);
            }
            GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
            gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
            GtkCellRenderer* toggle = gtk_cell_renderer_toggle_new();
            // The toggle renderer only reports the click and changes nothing itself, so this
            // handler has to flip column 0 in the model; without it the boxes would not react. The
            // path names the clicked row as text, and the model comes in as the user data.
            g_signal_connect(toggle, "toggled",
                             G_CALLBACK(+[](GtkCellRendererToggle*, gchar* path, gpointer model)
                                        {
                                            GtkTreeIter row;
                                            if (gtk_tree_model_get_iter_from_string(
                                                    GTK_TREE_MODEL(model), &row, path) == FALSE)
                                                return;
                                            gboolean on = FALSE;
                                            gtk_tree_model_get(GTK_TREE_MODEL(model), &row, 0, &on,
                                                               -1);
                                            gtk_list_store_set(GTK_LIST_STORE(model), &row, 0,
                                                               on == FALSE ? TRUE : FALSE, -1);
                                        }),
                             store);
            gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(list), -1, "", toggle,
                                                        "active", 0, nullptr);
            for (std::size_t c = 0; c < columns; ++c)
                gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(list), -1, "",
                                                            gtk_cell_renderer_text_new(), "text",
                                                            static_cast<gint>(c + 1), nullptr);
            gtk_box_pack_start(GTK_BOX(area), list, TRUE, TRUE, 6);
            for (const DialogButton& button : checkList.buttons)
                gtk_dialog_add_button(GTK_DIALOG(dialog), Util::utf16ToUtf8(button.text).c_str(),
                                      button.id);
            gtk_widget_show_all(area);
            // Copies column 0 back into the result, pairing rows with items by position. That
            // holds because the rows were appended in item order and the view offers no sorting.
            auto readChecks = [&]
            {
                GtkTreeIter row;
                std::size_t i = 0;
                for (gboolean more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &row);
                     more != FALSE && i < result.checked.size();
                     more = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &row), ++i)
                {
                    gboolean on = FALSE;
                    gtk_tree_model_get(GTK_TREE_MODEL(store), &row, 0, &on, -1);
                    result.checked[i] = on != FALSE;
                }
            };
            // Closing the dialog or pressing IDCANCEL leaves this value in place. The check states
            // are still those at the time of closing, not the initial ones, so callers have to
            // look at the button before using them.
            result.button = IDCANCEL;
            for (;;)
            {
                // gtk_dialog_run returns without destroying the dialog, which lets it be run again
                // with its state kept. The checks are read before onButton is asked, so the
                // callback sees what is ticked now; when it returns false the dialog stays open,
                // and without a callback the first button ends it.
                const int response = gtk_dialog_run(GTK_DIALOG(dialog));
                readChecks();
                if (response < 0 || response == IDCANCEL)
                    break;
                if (!checkList.onButton || checkList.onButton(response, result.checked))
                {
                    result.button = response;
                    break;
                }
            }
            gtk_widget_destroy(dialog);
            // The view holds its own reference to the model, so this drops only the one from
            // creating it. It comes after the dialog is destroyed because the toggle handler uses
            // the store without holding a reference.
            g_object_unref(store);
        });
    return result;
}

namespace
{

/// An entry's text taken out as UTF-16, the entry's own buffer (which GTK zeroes as it shrinks)
/// and the UTF-8 copy cleared.
std::u16string takeSecret(GtkWidget* entry)
{
    // The pointer leads into the entry's own buffer and is good only until the entry changes, so
    // the text is copied before the entry is emptied.
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    std::string utf8(text);
    std::u16string taken = Util::utf8ToUtf16(utf8);
    // explicit_bzero is used because a plain memset just before the string is freed could be
    // optimized away.
    explicit_bzero(utf8.data(), utf8.size());
    gtk_entry_set_text(GTK_ENTRY(entry), "");
    return taken;
}

} // namespace

CredentialPromptResult GtkPlatform::doPromptForCredentials(const CredentialPrompt& prompt)
{
    CredentialPromptResult result;
    const bool shown = runOnUiThread(
        [&]
        {
            GtkWidget* dialog = gtk_dialog_new_with_buttons(
                Util::utf16ToUtf8(prompt.caption).c_str(),
                prompt.owner != 0 ? toplevelOf(prompt.owner) : nullptr, GTK_DIALOG_MODAL, "_Cancel",
                GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
            // The message as text, never markup.
            GtkWidget* message = gtk_label_new(Util::utf16ToUtf8(prompt.message).c_str());
            gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
            GtkWidget* name = gtk_entry_new();
            GtkWidget* password = gtk_entry_new();
            gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
            gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
            // Enter in the password field triggers the dialog's default response, which was set to
            // OK above.
            gtk_entry_set_activates_default(GTK_ENTRY(password), TRUE);
            for (GtkWidget* widget : {message, name, password})
                gtk_box_pack_start(GTK_BOX(area), widget, FALSE, FALSE, 4);
            gtk_widget_show_all(area);
            const int response = gtk_dialog_run(GTK_DIALOG(dialog));
            // Both entries are emptied whatever the response, so a cancelled prompt clears them
            // too. This has to come before gtk_widget_destroy, which takes the entries down with
            // the dialog.
            std::u16string user = takeSecret(name);
            std::u16string secret = takeSecret(password);
            gtk_widget_destroy(dialog);
            if (response == GTK_RESPONSE_OK)
            {
                // The 2 makes room for one NUL after each text. For "bob" and "pw" that is 3 + 2 +
                // 2 = 7 units or 14 bytes: the name starts at byte 0 and the password at byte (3 +
                // 1) * 2 = 8. doUnpackCredentials reads this same layout, so the two must change
                // together.
                const std::size_t units = user.size() + secret.size() + 2;
                auto answer = std::make_unique<CredentialAnswer>(units * sizeof(char16_t),
                                                                 [](std::span<const std::byte>) {});
                std::byte* at = answer->memory().data();
                std::memcpy(at, user.data(), user.size() * sizeof(char16_t));
                std::memcpy(at + (user.size() + 1) * sizeof(char16_t), secret.data(),
                            secret.size() * sizeof(char16_t));
                result.outcome = CredentialPromptResult::Outcome::Answered;
                result.answer = std::move(answer);
            }
            // These run for OK and for cancel alike, after the texts were copied into the answer.
            explicit_bzero(user.data(), user.size() * sizeof(char16_t));
            explicit_bzero(secret.data(), secret.size() * sizeof(char16_t));
        });
    // A prompt that was shown and cancelled is not a failure: its outcome keeps the default of
    // CredentialPromptResult. Only a lambda that was not run is reported as Failed.
    if (!shown)
    {
        result.outcome = CredentialPromptResult::Outcome::Failed;
        result.error = "ECANCELED";
    }
    return result;
}

// Splits an answer packed by doPromptForCredentials back into its two texts. Both lengths are
// checked before anything is copied, so on failure the two output spans are left untouched and
// only `error` is set.
bool GtkPlatform::doUnpackCredentials(const CredentialAnswer& answer, std::span<char16_t> userName,
                                      std::span<char16_t> password, std::string& error)
{
    const std::span<const std::byte> memory = answer.memory();
    const std::size_t units = memory.size() / sizeof(char16_t);
    // Two texts, each ended by a NUL: the user name, then the password.
    std::size_t ends[2] = {0, 0};
    std::size_t found = 0;
    // The search stops at the second NUL, and whatever follows is ignored. Each unit is copied out
    // with memcpy because the memory is plain bytes, with no promise here that it is aligned for
    // char16_t.
    for (std::size_t i = 0; i < units && found < 2; ++i)
    {
        char16_t unit = 0;
        std::memcpy(&unit, memory.data() + i * sizeof(char16_t), sizeof unit);
        if (unit == u'\0')
            ends[found++] = i;
    }
    // Fewer than two terminators means the data does not hold both texts, which also covers an
    // empty answer.
    if (found < 2)
    {
        error = "EINVAL";
        return false;
    }
    const std::size_t nameUnits = ends[0];
    // For the units a b NUL x y z NUL the ends are 2 and 6: the name has 2 units, and the password
    // has 6 - 2 - 1 = 3 and starts at unit 3.
    const std::size_t passwordUnits = ends[1] - ends[0] - 1;
    // An exact fit is refused as well, since each span must have one unit more than its text: a
    // name of 5 units needs a span of at least 6.
    if (nameUnits >= userName.size() || passwordUnits >= password.size())
    {
        error = "ENOBUFS";
        return false;
    }
    std::memcpy(userName.data(), memory.data(), nameUnits * sizeof(char16_t));
    std::memcpy(password.data(), memory.data() + (nameUnits + 1) * sizeof(char16_t),
                passwordUnits * sizeof(char16_t));
    return true;
}

} // namespace ui
