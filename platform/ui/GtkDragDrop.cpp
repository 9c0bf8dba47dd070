// The GTK back end's drag and drop.
#include "platform/ui/GtkPlatform.hpp"

namespace ui
{

void GtkPlatform::enableDrop(WindowHandle) {}

void GtkPlatform::doRegisterDropTarget(WindowHandle window, std::shared_ptr<DropTarget> target)
{
    if (Widgets* widgets = widgetsOf(window))
        widgets->dropTarget = std::move(target);
}

bool GtkPlatform::doRevokeDropTarget(WindowHandle window)
{
    Widgets* widgets = widgetsOf(window);
    if (widgets == nullptr || !widgets->dropTarget)
        return false;
    widgets->dropTarget.reset();
    return true;
}

void GtkPlatform::doDragAcceptFiles(WindowHandle window, bool accept)
{
    if (Widgets* widgets = widgetsOf(window))
        widgets->acceptFiles = accept;
}

} // namespace ui
