#pragma once

#include <QList>

namespace tervio {

// A window the program asks before it ends (editors, recorders): one with work that may be unsaved.
class IClosableWindow
{
public:
    virtual ~IClosableWindow() = default;
    // The window's own close question; false keeps it (and the program) open.
    virtual bool closeQuery() = 0;
    // Destroys the window at once; called only after closeQuery() said yes.
    virtual void destroyNow() = 0;
};

// The program's open closable windows in the order they were opened. Windows add themselves when
// created and remove themselves when destroyed. Main thread only.
class OpenWindowList
{
public:
    void add(IClosableWindow* window)
    {
        if (!m_windows.contains(window))
            m_windows.append(window);
    }
    void remove(IClosableWindow* window) { m_windows.removeAll(window); }
    bool contains(IClosableWindow* window) const { return m_windows.contains(window); }
    QList<IClosableWindow*> windows() const { return m_windows; }

private:
    QList<IClosableWindow*> m_windows;
};

} // namespace tervio
