/* A preloaded library (LD_PRELOAD) that makes the calls a save makes fail or stop, for files
 * inside one folder: a disk that fills up, a process killed in the middle of a save.
 *
 * What it does is set by the environment, read at every call:
 *
 *   LATHMERE_FAULT_DIR     the folder (absolute path); only files inside it (at any depth) are
 *                          touched. Unset: the library does nothing.
 *   LATHMERE_FAULT_NAME    only files whose name contains this text (e.g. "DNC.ini"; the
 *                          temporary file of a save carries the target's name).
 *   LATHMERE_FAULT_CALL    which call: "write" (write, pwrite, pwrite64, writev, pwritev,
 *                          pwritev2), "fsync" (fsync, fdatasync) or "rename" (rename,
 *                          renameat, renameat2; the source or the target inside the folder).
 *   LATHMERE_FAULT_ACTION  "fail": the call fails with ENOSPC (the disk is full);
 *                          "hold": the calling thread stops inside the call for good, before
 *                          the real call is made (a kill -9 then lands at a known point).
 *   LATHMERE_FAULT_ROOM    "fail" at "write": bytes that still fit before the disk is full
 *                          (default 0); a write that crosses the limit is cut short there.
 *   LATHMERE_FAULT_MARKER  a file created when the fault first strikes (its content: the call
 *                          and the path), so that a test knows where the process is.
 *   LATHMERE_FAULT_SWITCH  when set, the fault holds only while this file exists (a test
 *                          "frees the disk" by removing it).
 *
 * Threading: any thread; the room left is shared by all of them. The library's own file
 * operations use the real calls, so the marker may lie inside the folder. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

enum call_kind { CALL_WRITE, CALL_FSYNC, CALL_RENAME };

static atomic_llong bytes_offered;  /* bytes the "write" calls asked to write so far */
static atomic_int marker_made;

/* The next definitions of the functions (libc's), looked up once. */
static ssize_t (*real_write)(int, const void *, size_t);
static ssize_t (*real_pwrite)(int, const void *, size_t, off_t);
static ssize_t (*real_pwrite64)(int, const void *, size_t, off64_t);
static ssize_t (*real_writev)(int, const struct iovec *, int);
static ssize_t (*real_pwritev)(int, const struct iovec *, int, off_t);
static ssize_t (*real_pwritev2)(int, const struct iovec *, int, off_t, int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_rename)(const char *, const char *);
static int (*real_renameat)(int, const char *, int, const char *);
static int (*real_renameat2)(int, const char *, int, const char *, unsigned int);
static atomic_int reals_loaded;

static void load_reals(void) {
  if (atomic_load(&reals_loaded)) return;
  /* The POSIX way to turn dlsym's object pointer into a function pointer. */
  *(void **)&real_write = dlsym(RTLD_NEXT, "write");
  *(void **)&real_pwrite = dlsym(RTLD_NEXT, "pwrite");
  *(void **)&real_pwrite64 = dlsym(RTLD_NEXT, "pwrite64");
  *(void **)&real_writev = dlsym(RTLD_NEXT, "writev");
  *(void **)&real_pwritev = dlsym(RTLD_NEXT, "pwritev");
  *(void **)&real_pwritev2 = dlsym(RTLD_NEXT, "pwritev2");
  *(void **)&real_fsync = dlsym(RTLD_NEXT, "fsync");
  *(void **)&real_fdatasync = dlsym(RTLD_NEXT, "fdatasync");
  *(void **)&real_rename = dlsym(RTLD_NEXT, "rename");
  *(void **)&real_renameat = dlsym(RTLD_NEXT, "renameat");
  *(void **)&real_renameat2 = dlsym(RTLD_NEXT, "renameat2");
  atomic_store(&reals_loaded, 1);
}

#define REAL(name) (load_reals(), real_##name)

static int env_is(const char *key, const char *value) {
  const char *v = getenv(key);
  return v && strcmp(v, value) == 0;
}

/* Whether a fault applies to this call on this path. */
static int targeted(enum call_kind kind, const char *path) {
  static const char *const names[] = {"write", "fsync", "rename"};
  const char *dir = getenv("LATHMERE_FAULT_DIR");
  if (!dir || !*dir || !path || !env_is("LATHMERE_FAULT_CALL", names[kind])) return 0;
  const size_t n = strlen(dir);
  if (strncmp(path, dir, n) != 0 || (path[n] != '/' && dir[n - 1] != '/')) return 0;
  const char *name = getenv("LATHMERE_FAULT_NAME");
  if (name && *name) {
    const char *slash = strrchr(path, '/');
    if (!strstr(slash ? slash + 1 : path, name)) return 0;
  }
  const char *sw = getenv("LATHMERE_FAULT_SWITCH");
  if (sw && *sw) {
    struct stat st;
    if (stat(sw, &st) != 0) return 0;
  }
  return 1;
}

/* The path of an open file descriptor; empty when it has none. */
static void fd_path(int fd, char *out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

/* An absolute path for `path` taken against the folder of `dirfd`. */
static void at_path(int dirfd, const char *path, char *out, size_t size) {
  if (path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) base[0] = '\0';
  } else {
    fd_path(dirfd, base, sizeof base);
  }
  snprintf(out, size, "%s/%s", base, path);
}

static void make_marker(const char *call, const char *path) {
  const char *marker = getenv("LATHMERE_FAULT_MARKER");
  if (!marker || !*marker || atomic_exchange(&marker_made, 1)) return;
  /* Written under a temporary name and renamed, so the marker appears complete. */
  char tmp[PATH_MAX];
  snprintf(tmp, sizeof tmp, "%s.part", marker);
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[PATH_MAX + 32];
  const int len = snprintf(text, sizeof text, "%s %s\n", call, path);
  if (REAL(write)(fd, text, (size_t)len) < 0) { /* the marker's rename below still tells */ }
  close(fd);
  REAL(rename)(tmp, marker);
}

/* Stops the calling thread for good (the process is to be killed). */
static void hold_forever(void) {
  for (;;) pause();
}

/* Decides a call: 0 go on with the real call; -1 fail it (errno set); for writes, *allowed
 * is how much of `count` may be written (the rest does not fit). */
static int strike(enum call_kind kind, const char *call, const char *path, size_t count, size_t *allowed) {
  if (allowed) *allowed = count;
  if (!targeted(kind, path)) return 0;
  if (env_is("LATHMERE_FAULT_ACTION", "hold")) {
    make_marker(call, path);
    hold_forever();
  }
  if (!env_is("LATHMERE_FAULT_ACTION", "fail")) return 0;
  if (kind == CALL_WRITE && allowed) {
    /* Once full, the disk stays full: what was offered beyond the room is never written. */
    const char *r = getenv("LATHMERE_FAULT_ROOM");
    const long long room = r ? atoll(r) : 0;
    const long long before = atomic_fetch_add(&bytes_offered, (long long)count);
    if (before < room) {
      if ((long long)count > room - before) *allowed = (size_t)(room - before);
      return 0;
    }
  }
  make_marker(call, path);
  errno = ENOSPC;
  return -1;
}

static int strike_fd(enum call_kind kind, const char *call, int fd, size_t count, size_t *allowed) {
  if (allowed) *allowed = count;
  if (!getenv("LATHMERE_FAULT_DIR")) return 0;
  char path[PATH_MAX];
  fd_path(fd, path, sizeof path);
  return strike(kind, call, path, count, allowed);
}

static size_t iov_total(const struct iovec *iov, int n) {
  size_t t = 0;
  for (int i = 0; i < n; ++i) t += iov[i].iov_len;
  return t;
}

ssize_t write(int fd, const void *buf, size_t count) {
  size_t allowed;
  if (strike_fd(CALL_WRITE, "write", fd, count, &allowed) < 0) return -1;
  return REAL(write)(fd, buf, allowed);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  size_t allowed;
  if (strike_fd(CALL_WRITE, "pwrite", fd, count, &allowed) < 0) return -1;
  return REAL(pwrite)(fd, buf, allowed, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset) {
  size_t allowed;
  if (strike_fd(CALL_WRITE, "pwrite64", fd, count, &allowed) < 0) return -1;
  return REAL(pwrite64)(fd, buf, allowed, offset);
}

/* Vector writes fail whole or go through whole: the room is for the simple writes. */
ssize_t writev(int fd, const struct iovec *iov, int n) {
  if (strike_fd(CALL_WRITE, "writev", fd, iov_total(iov, n), NULL) < 0) return -1;
  return REAL(writev)(fd, iov, n);
}

ssize_t pwritev(int fd, const struct iovec *iov, int n, off_t offset) {
  if (strike_fd(CALL_WRITE, "pwritev", fd, iov_total(iov, n), NULL) < 0) return -1;
  return REAL(pwritev)(fd, iov, n, offset);
}

ssize_t pwritev2(int fd, const struct iovec *iov, int n, off_t offset, int flags) {
  if (strike_fd(CALL_WRITE, "pwritev2", fd, iov_total(iov, n), NULL) < 0) return -1;
  return REAL(pwritev2)(fd, iov, n, offset, flags);
}

int fsync(int fd) {
  if (strike_fd(CALL_FSYNC, "fsync", fd, 0, NULL) < 0) return -1;
  return REAL(fsync)(fd);
}

int fdatasync(int fd) {
  if (strike_fd(CALL_FSYNC, "fdatasync", fd, 0, NULL) < 0) return -1;
  return REAL(fdatasync)(fd);
}

static int strike_rename(const char *call, int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
  if (!getenv("LATHMERE_FAULT_DIR")) return 0;
  char from[PATH_MAX], to[PATH_MAX];
  at_path(olddirfd, oldpath, from, sizeof from);
  at_path(newdirfd, newpath, to, sizeof to);
  if (targeted(CALL_RENAME, from)) return strike(CALL_RENAME, call, from, 0, NULL);
  return strike(CALL_RENAME, call, to, 0, NULL);
}

int rename(const char *oldpath, const char *newpath) {
  if (strike_rename("rename", AT_FDCWD, oldpath, AT_FDCWD, newpath) < 0) return -1;
  return REAL(rename)(oldpath, newpath);
}

int renameat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath) {
  if (strike_rename("renameat", olddirfd, oldpath, newdirfd, newpath) < 0) return -1;
  return REAL(renameat)(olddirfd, oldpath, newdirfd, newpath);
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags) {
  if (strike_rename("renameat2", olddirfd, oldpath, newdirfd, newpath) < 0) return -1;
  return REAL(renameat2)(olddirfd, oldpath, newdirfd, newpath, flags);
}
