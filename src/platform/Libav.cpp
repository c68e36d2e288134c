#include "platform/Libav.h"

#include "platform/Log.h"

#include "TolvaneLibavFiles.h"

#include <QFile>

#include <atomic>
#include <type_traits>

#include <dlfcn.h>

namespace {

// What a libav function gives when its library is missing: an error code,
// no object, or nothing.
template <typename R, typename... A> R failing(A...)
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return R(AVERROR(ENOSYS));
}

// The failing stand-in of a function of the given type (a null pointer of
// it, so that the libav function itself is never referenced).
template <typename R, typename... A> constexpr auto failingLike(R (*)(A...)) -> R (*)(A...)
{
    return &failing<R, A...>;
}

constexpr Libav::Functions failingFunctions()
{
    Libav::Functions f {};
#define TOLVANE_LIBAV_FAILING(library, name) f.name = failingLike(static_cast<decltype(&::name)>(nullptr));
    TOLVANE_LIBAV_FUNCTIONS(TOLVANE_LIBAV_FAILING)
#undef TOLVANE_LIBAV_FAILING
    return f;
}

// Opens one library by its file name; the configured full path is the second
// try for a library installed outside the loader's search path.
void* openLibrary(const QString& file, const QString& fallbackPath, QString* error)
{
    // RTLD_NOW makes unresolved symbols fail the load here instead of at a later call; RTLD_LOCAL
    // keeps the library's symbols out of the global lookup.
    if (void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL))
        return handle;
    // Read before the second dlopen, which would replace the loader's message, so the error
    // reports why the first try failed.
    const QString reason = QString::fromLocal8Bit(dlerror());
    if (!fallbackPath.isEmpty() && fallbackPath != file)
        if (void* handle = dlopen(QFile::encodeName(fallbackPath).constData(), RTLD_NOW | RTLD_LOCAL))
            return handle;
    *error = QStringLiteral("The media library %1 could not be loaded: %2").arg(file, reason);
    return nullptr;
}

std::atomic<const Libav::Loaded*> g_replacement {nullptr};

const Libav::Loaded& installed()
{
    // Runs once, under the language's thread-safe static initialisation. A failed load is kept
    // too: it is logged once and not retried.
    static const Libav::Loaded loaded = [] {
        Libav::Loaded l = Libav::load(Libav::installedFiles());
        if (!l.ok())
            Log::warning(QStringLiteral("Libav"), l.error);
        return l;
    }();
    return loaded;
}

const Libav::Loaded& current()
{
    if (const Libav::Loaded* replaced = g_replacement.load(std::memory_order_acquire))
        return *replaced;
    return installed();
}

} // namespace

namespace Libav {

LibraryFiles installedFiles()
{
    return {QStringLiteral(TOLVANE_LIBAVUTIL_FILE), QStringLiteral(TOLVANE_LIBAVCODEC_FILE),
            QStringLiteral(TOLVANE_LIBAVFORMAT_FILE)};
}

Loaded load(const LibraryFiles& files)
{
    const LibraryFiles configured = installedFiles();
    // The full path is offered only when the requested name equals the configured one; any other
    // name gets an empty path and so no second try.
    const auto fallback = [&](const QString& file, const QString& installedFile, const char* path) {
        return file == installedFile ? QString::fromUtf8(path) : QString();
    };
    Loaded result {failingFunctions(), {}};
    struct Library {
        QString file;
        QString path;
        void* handle = nullptr;
    };
    Library avutil {files.avutil, fallback(files.avutil, configured.avutil, TOLVANE_LIBAVUTIL_PATH)};
    Library avcodec {files.avcodec, fallback(files.avcodec, configured.avcodec, TOLVANE_LIBAVCODEC_PATH)};
    Library avformat {files.avformat, fallback(files.avformat, configured.avformat, TOLVANE_LIBAVFORMAT_PATH)};
    QString error;
    // libavcodec depends on libavutil, and libavformat on both, so dependencies are opened first.
    for (Library* library : {&avutil, &avcodec, &avformat}) {
        library->handle = openLibrary(library->file, library->path, &error);
        if (!library->handle)
            break;
    }
    Functions resolved = failingFunctions();
    if (error.isEmpty()) {
// For the entry (avutil, av_free) this looks up "av_free" in avutil.handle and stores it in
// resolved.av_free. The first missing symbol sets error, and the remaining lookups are skipped.
#define TOLVANE_LIBAV_RESOLVE(library, name)                                                                           \
    if (error.isEmpty()) {                                                                                             \
        if (void* symbol = dlsym(library.handle, #name))                                                               \
            resolved.name = reinterpret_cast<decltype(&::name)>(symbol);                                               \
        else                                                                                                           \
            error = QStringLiteral("The media library %1 lacks %2").arg(library.file, QStringLiteral(#name));          \
    }
        TOLVANE_LIBAV_FUNCTIONS(TOLVANE_LIBAV_RESOLVE)
#undef TOLVANE_LIBAV_RESOLVE
    }
    if (!error.isEmpty()) {
        for (Library* library : {&avformat, &avcodec, &avutil})
            if (library->handle)
                dlclose(library->handle);
        result.error = error;
        return result;
    }
    // The handles stay open, since closing them could leave these pointers aimed at unmapped code.
    result.functions = resolved;
    return result;
}

const Functions& functions()
{
    return current().functions;
}

bool available()
{
    return current().ok();
}

QString loadError()
{
    return current().error;
}

ScopedLibraries::ScopedLibraries(const LibraryFiles& files)
    : m_previous(g_replacement.load(std::memory_order_acquire)), m_own(new Loaded(load(files)))
{
    g_replacement.store(m_own, std::memory_order_release);
}

ScopedLibraries::~ScopedLibraries()
{
    // Restored before the delete so that current() no longer finds the table being freed. Nested
    // scopes must end in reverse order, and a reference taken from functions() inside the scope
    // must not be used after it.
    g_replacement.store(m_previous, std::memory_order_release);
    delete m_own;
}

} // namespace Libav
