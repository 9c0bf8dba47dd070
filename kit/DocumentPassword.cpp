// A document's passwords (see kit/DocumentPassword.hpp).

#include "kit/DocumentPassword.hpp"

#include "common/Log.hpp"
#include "kit/KitCallbackTypes.hpp"
#include "kit/TVKitWrapper.hpp"

#include <optional>

void DocumentPassword::startLoad(bool have, const std::string& password)
{
    _haveDocPassword = have;
    _docPassword = password;
    // Must be false before the engine loads: answer() takes a request during the load with this
    // flag and a given password both set as a rejected password, and withholds it.
    _isDocPasswordProtected = false;
    _hasPasswordToModify = false;
    _haveDocPasswordToModify = false;
    _docPasswordToModify.clear();
}

void DocumentPassword::answer(TVKit* kit, const std::string& url, int type, bool loaded)
{
    LOG_INF("setDocumentPassword: passwordProtected="
            << _isDocPasswordProtected << " passwordProvided=" << _haveDocPassword
            << " toModify=" << (type == KIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY));

    if (loaded)
    {
        // Asked during the life of the loaded document.
        if (type == KIT_CALLBACK_DOCUMENT_PASSWORD_TO_MODIFY)
        {
            if (_haveDocPasswordToModify)
            {
                // Copied because the member is cleared before the engine gets the password.
                const std::string password = _docPasswordToModify;
                // Given once: a second request gets none.
                _haveDocPasswordToModify = false;
                _docPasswordToModify.clear();
                ovkit::setDocumentPassword(kit, url, password);
            }
            else
                ovkit::setDocumentPassword(kit, url, std::nullopt);
        }
        else if (_haveDocPassword)
            ovkit::setDocumentPassword(kit, url, _docPassword);
        else
            ovkit::setDocumentPassword(kit, url, std::nullopt);
        return;
    }

    // Asked during the load.
    if (_isDocPasswordProtected && _haveDocPassword)
    {
        // The password given for this load was wrong: the engine asks again and gets none.
        ovkit::setDocumentPassword(kit, url, std::nullopt);
        return;
    }

    // Set even when no password was given: if the load fails, Document::load reads it to report a
    // password error, "wrongpassword" if one was given, else "passwordrequired" with the kind
    // below.
    _isDocPasswordProtected = true;
    // Type 20 gives 0, reported as "to-view"; 21 gives 1, "to-modify".
    _docPasswordType = type == KIT_CALLBACK_DOCUMENT_PASSWORD ? 0 : 1;
    LOG_INF("Calling _ovKit->setDocumentPassword");
    if (_haveDocPassword)
        ovkit::setDocumentPassword(kit, url, _docPassword);
    else
        ovkit::setDocumentPassword(kit, url, std::nullopt);
    LOG_INF("setDocumentPassword returned.");
}

void DocumentPassword::reset(const std::string& password, bool isToModify)
{
    // An empty password clears both flags, so later sessions join without a password check;
    // otherwise Document::load compares theirs with this one.
    _isDocPasswordProtected = _haveDocPassword = !password.empty();
    _docPassword = password;
    _docPasswordType = isToModify ? 1 : 0;
}

void DocumentPassword::setToModify(const std::string& password)
{
    LOG_INF("setDocPasswordToModify");
    _docPasswordToModify = password;
    // The flag, not the text, marks a password as waiting, so an empty one is still passed on as
    // given. A second call before the engine asks replaces the first.
    _haveDocPasswordToModify = true;
}
