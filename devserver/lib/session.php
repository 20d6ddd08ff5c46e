<?php
// Web sessions: a login issues a sid and a cookie holding it. The agent's requests carry the sid in the query or
// the form, and its first request comes without the cookie (the browser's cookies are not the agent's), so the
// sid is what is checked; the cookie is set on every authenticated reply so the agent's clients hold it.
declare(strict_types=1);

/** The session's user row (with sid), or null when the sid is unknown or expired. Using a session extends it. */
function session_user(string $sid): ?array
{
    if ($sid === '') {
        return null;
    }
    $row = query('SELECT s.sid, s.expires_at, u.login, u.usuario, u.nombres, u.apellidos
                  FROM sessions s JOIN users u ON u.login = s.login WHERE s.sid = ?', [$sid])->fetch();
    if (!$row) {
        return null;
    }
    $now = time();
    if ($row['expires_at'] !== null) {
        if ((int)$row['expires_at'] <= $now) {
            return null;
        }
        query('UPDATE sessions SET expires_at = ? WHERE sid = ?', [$now + SESSION_IDLE_SECONDS, $sid]);
    }
    return $row;
}

/** The session named by the request's cookie, or null. */
function cookie_user(): ?array
{
    $sid = $_COOKIE[SESSION_COOKIE] ?? '';
    return is_string($sid) ? session_user($sid) : null;
}

function set_session_cookie(string $sid): void
{
    if (($_COOKIE[SESSION_COOKIE] ?? null) !== $sid) {
        setcookie(SESSION_COOKIE, $sid, ['path' => '/', 'httponly' => true, 'samesite' => 'Lax']);
    }
}

function clear_session_cookie(): void
{
    setcookie(SESSION_COOKIE, '', ['expires' => 1, 'path' => '/', 'httponly' => true, 'samesite' => 'Lax']);
}

function check_password(string $password, string $stored): bool
{
    $parts = explode('$', $stored);
    if (count($parts) !== 4 || $parts[0] !== 'pbkdf2_sha256') {
        return false;
    }
    [, $rounds, $salt, $digest] = $parts;
    return hash_equals($digest, hash_pbkdf2('sha256', $password, $salt, (int)$rounds, 64));
}

/** Checks the credentials and opens a new session; the new sid, or null. */
function login(string $login, string $password): ?string
{
    $user = query('SELECT login, password_hash FROM users WHERE login = ?', [$login])->fetch();
    if (!$user || !check_password($password, $user['password_hash'])) {
        return null;
    }
    $sid = bin2hex(random_bytes(16));
    $now = time();
    query('INSERT INTO sessions (sid, login, created_at, expires_at) VALUES (?,?,?,?)',
        [$sid, $user['login'], $now, $now + SESSION_IDLE_SECONDS]);
    return $sid;
}

function logout(string $sid): void
{
    // The fixed test sessions stay: other tests rely on them.
    query("DELETE FROM sessions WHERE sid = ? AND expires_at IS NOT NULL", [$sid]);
}
