#pragma once

// SkinFramework: the window's optional skin. A skin file is a Qt style sheet (UTF-8 text);
// the framework loads it, checks that Qt can parse it, and applies it to a window. The
// members keep the numbers the window's skin step uses them by.

#include <QObject>
#include <QString>
#include <QtGlobal>

class QWidget;

namespace corvanta::frontend {

class SkinFramework : public QObject
{
    Q_OBJECT

public:
    // applyOptions bits.
    enum ApplyOption : quint32
    {
        // applyToWindow gives the window the skin's colours, fonts and metrics; without it
        // applyToWindow leaves the window's look alone.
        ApplyColors = 1,
    };

    explicit SkinFramework(QObject* parent = nullptr);

    // Member 2: loads the skin from `path`. A style sheet has one part, so `iniFileName`
    // (which part of a skin file to use) must be empty. Throws RuntimeError when the file
    // cannot be read, is not UTF-8 text or is no style sheet Qt can parse; the skin loaded
    // before stays then.
    void loadSkin(const QString& path, const QString& iniFileName);

    // Member 1: option bits for applyToWindow.
    quint32 applyOptions() const { return m_applyOptions; }
    void setApplyOptions(quint32 options) { m_applyOptions = options; }

    // Member 5: windows opened later over a skinned window (message boxes, the folder
    // chooser) follow its skin. Qt style sheets reach a window's child windows as they are
    // created, so this only records the choice.
    bool autoApplyNewWindows() const { return m_autoApplyNewWindows; }
    void setAutoApplyNewWindows(bool on) { m_autoApplyNewWindows = on; }

    // Member 10: windows of other threads follow too. Every widget lives on the one user
    // interface thread, so this only records the choice.
    bool autoApplyNewThreads() const { return m_autoApplyNewThreads; }
    void setAutoApplyNewThreads(bool on) { m_autoApplyNewThreads = on; }

    // Member 3: applies the loaded skin to `window` and its children. Throws RuntimeError
    // when no skin is loaded.
    void applyToWindow(QWidget* window);

    bool isLoaded() const { return m_loaded; }
    const QString& styleSheet() const { return m_styleSheet; }

private:
    QString m_styleSheet;
    bool m_loaded = false;
    quint32 m_applyOptions = 0;
    bool m_autoApplyNewWindows = false;
    bool m_autoApplyNewThreads = false;
};

} // namespace corvanta::frontend
