// The GTK back end's modal dialogs.
#include "common/Log.hpp"
#include "platform/ui/GtkPlatform.hpp"

namespace ui
{

MessageBoxResult GtkPlatform::doMessageBox(WindowHandle, const std::u16string&,
                                           const std::u16string&, const MessageBoxStyle&)
{
    return MessageBoxResult::Cancel;
}

int GtkPlatform::doTaskDialog(const TaskDialog&)
{
    return 0;
}

std::uintptr_t GtkPlatform::doTrackPopupMenu(WindowHandle, const PopupMenu&, Point)
{
    return 0;
}

FileDialogResult GtkPlatform::doShowSaveDialog(const SaveFileDialog&)
{
    return {};
}

FileDialogResult GtkPlatform::doShowOpenDialog(const OpenFileDialog&)
{
    return {};
}

CheckListResult GtkPlatform::doCheckListDialog(const CheckListDialog&)
{
    return {};
}

} // namespace ui
