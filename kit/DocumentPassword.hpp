// A document's passwords: the one it was opened with (given by the first session, or set anew by
// the engine), whether the engine asked for one while loading and of which kind, whether it has
// a password to modify, and the password to modify that a session gave for the engine's next
// request (given once).
//
// Threads: the kit thread only, like the Document that owns it.
#pragma once

#include "platform/engine/TVKit.h"

#include <cstdint>
#include <string>

class DocumentPassword
{
public:
    /// The whole state, for tests.
    struct StateForTest
    {
        std::string docPassword;
        bool haveDocPassword;
        bool isDocPasswordProtected;
        int docPasswordType;
        std::string docPasswordToModify;
        bool haveDocPasswordToModify;
    };

    DocumentPassword() = default;
    DocumentPassword(const DocumentPassword&) = delete;
    DocumentPassword& operator=(const DocumentPassword&) = delete;

    /// A first load starts: the loading session's password (`have`: it gave one), nothing else.
    void startLoad(bool have, const std::string& password);
    /// Answers the engine's request (`type` 20 to open, 21 to modify) for the document `url`,
    /// `loaded` or still loading.
    void answer(TVKit* kit, const std::string& url, int type, bool loaded);
    /// The engine set a new password (empty: none).
    void reset(const std::string& password, bool isToModify);
    /// A session gave the password to modify for the engine's next request.
    void setToModify(const std::string& password);
    void setHasToModify(bool has) { _hasPasswordToModify = has; }

    bool hasToModify() const { return _hasPasswordToModify; }
    bool isProtected() const { return _isDocPasswordProtected; }
    bool have() const { return _haveDocPassword; }
    const std::string& password() const { return _docPassword; }
    /// 0 to open, 1 to modify.
    int type() const { return _docPasswordType; }

    StateForTest stateForTest() const
    {
        return {_docPassword,     _haveDocPassword,     _isDocPasswordProtected,
                _docPasswordType, _docPasswordToModify, _haveDocPasswordToModify};
    }
    void setLoadPasswordForTest(const std::string& password)
    {
        _docPassword = password;
        _haveDocPassword = true;
    }

private:
    std::string _docPassword;
    bool _haveDocPassword = false;
    bool _isDocPasswordProtected = false;
    std::uint8_t _docPasswordType = 0;
    bool _hasPasswordToModify = false;
    std::string _docPasswordToModify;
    bool _haveDocPasswordToModify = false;
};
