<?php
// The worklist page of the information system (login, patients and exams, what was uploaded) and its small
// JSON helpers. Everything shown comes from the database: escape on output.
declare(strict_types=1);

const DEMO_SID = 'sid-demo';

function h(?string $s): string
{
    return htmlspecialchars((string)$s, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8');
}

/** Port of the desktop agent the page calls: 7140, or ?agentPort=N for tests that run a stand-in. */
function agent_port(): int
{
    $p = param('agentPort');
    return preg_match('/^[0-9]{1,5}$/', $p) && (int)$p > 0 && (int)$p < 65536 ? (int)$p : 7140;
}

function page_query(): string
{
    return agent_port() === 7140 ? '' : '?agentPort=' . agent_port();
}

function page(string $title, string $body, string $bodyAttrs = ''): void
{
    $html = <<<HTML
<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>{$title}</title>
<link rel="stylesheet" href="/style.css">
</head>
<body{$bodyAttrs}>
{$body}
</body>
</html>
HTML;
    send_text($html, 200, 'text/html; charset=utf-8');
}

function handle_home(): void
{
    if (param('demo') === '1' && development_mode()) {
        // Demo and tests: the fixed demo session, without typing the password.
        set_session_cookie(DEMO_SID);
        redirect('/' . page_query());
        return;
    }
    $user = cookie_user();
    if ($user === null) {
        login_page(param('error') === '1');
        return;
    }
    worklist_page($user);
}

function login_page(bool $failed): void
{
    $error = $failed ? '<p class="error" id="login-error">Usuario o contraseña incorrectos.</p>' : '';
    $q = h(page_query());
    page('Tervio RIS - Entrar', <<<HTML
<main class="login">
  <h1>Tervio RIS</h1>
  <p class="sub">Servidor de desarrollo del sistema de información radiológica</p>
  <form method="post" action="/login{$q}" id="login-form">
    <label>Usuario <input name="user" id="user" autocomplete="username" autofocus></label>
    <label>Contraseña <input name="password" id="password" type="password" autocomplete="current-password"></label>
    <button type="submit" id="login-button">Entrar</button>
    {$error}
  </form>
</main>
HTML);
}

function handle_login(): void
{
    $form = form_body();
    $sid = login($form['user'] ?? '', $form['password'] ?? '');
    if ($sid === null) {
        redirect('/?error=1' . str_replace('?', '&', page_query()));
        return;
    }
    set_session_cookie($sid);
    redirect('/' . page_query());
}

function handle_logout(): void
{
    $sid = $_COOKIE[SESSION_COOKIE] ?? '';
    if (is_string($sid) && $sid !== '') {
        logout($sid);
    }
    clear_session_cookie();
    redirect('/' . page_query());
}

/** Which exams have a stored report (RTF) or dictation (SND). */
function stored_kinds(): array
{
    $out = [];
    foreach (query('SELECT DISTINCT idx, tipo FROM uploads WHERE tabla = ?', [TABLE_DEFAULT])->fetchAll() as $r) {
        $out[$r['idx']][$r['tipo']] = true;
    }
    return $out;
}

function exam_badges(array $stored, string $id): string
{
    $b = '';
    $b .= !empty($stored[$id]['RTF']) ? '<span class="badge rtf">Informe guardado</span>' : '';
    $b .= !empty($stored[$id]['SND']) ? '<span class="badge snd">Dictado guardado</span>' : '';
    return "<span class=\"badges\" id=\"badges-" . h($id) . "\">{$b}</span>";
}

function worklist_page(array $user): void
{
    $stored = stored_kinds();
    $rows = '';
    $patients = query('SELECT * FROM patients ORDER BY position')->fetchAll();
    foreach ($patients as $p) {
        $exams = query('SELECT * FROM exams WHERE patient_id = ? ORDER BY position', [$p['id']])->fetchAll();
        if (!$exams) {
            continue;
        }
        $examRows = '';
        foreach ($exams as $e) {
            $lock = $e['protect'] ? ' <span class="badge lock">Protegido</span>' : '';
            $examRows .= '<li class="exam" data-exam="' . h($e['id']) . '"><span class="exam-id">#' . h($e['id'])
                . '</span> ' . h($e['fecha']) . ' · <strong>' . h($e['procedimiento']) . '</strong> ('
                . h($e['modalidad']) . ")$lock " . exam_badges($stored, $e['id'])
                . ' <button class="informe" data-command="editor" data-id="' . h($e['id']) . '">Informe</button></li>';
        }
        $blocked = $p['bloqueado'] ? ' <span class="badge lock">Bloqueado</span>' : '';
        $rows .= '<tr class="patient" data-patient="' . h($p['id']) . '"><td><div class="name">'
            . h($p['apellidos']) . ', ' . h($p['nombres']) . "$blocked</div><div class=\"meta\">"
            . h($p['historia']) . ' · ' . h($p['sexo']) . '/' . h($p['edad']) . ' · ' . h($p['servicio'])
            . '</div></td><td><ul class="exams">' . $examRows . '</ul></td><td>'
            . '<button class="dictar" data-command="recorder" data-id="' . h($exams[0]['id'])
            . '">Dictar</button></td></tr>';
    }
    $who = h($user['nombres'] . ' ' . $user['apellidos']);
    $attrs = ' data-sid="' . h($user['sid']) . '" data-server="' . h(base_url()) . '" data-agent-port="'
        . agent_port() . '" data-tabla="' . TABLE_DEFAULT . '"';
    $q = h(page_query());
    page('Tervio RIS - Lista de trabajo', <<<HTML
<header>
  <h1>Tervio RIS <span>Lista de trabajo</span></h1>
  <div class="user">Usuario: <strong id="user-name">{$who}</strong>
    <form method="post" action="/logout{$q}"><button type="submit" class="link">Salir</button></form></div>
</header>
<div id="agent-status" class="status pending">Buscando Tervio Desktop en este equipo…</div>
<div id="command-status" class="status idle" aria-live="polite">
  Pulse «Dictar» o «Informe» para abrir Tervio Desktop.</div>
<table class="worklist">
  <thead><tr><th>Paciente</th><th>Estudios</th><th></th></tr></thead>
  <tbody>{$rows}</tbody>
</table>
<section class="uploads">
  <h2>Recibido del escritorio</h2>
  <p id="uploads-empty">Todavía no se ha recibido ningún dictado ni informe.</p>
  <table id="uploads-table" hidden>
    <thead><tr><th>Hora</th><th>Examen</th><th>Tipo</th><th>Archivo</th><th>Tamaño</th><th></th></tr></thead>
    <tbody id="uploads-body"></tbody>
  </table>
</section>
<script src="/worklist.js"></script>
HTML, $attrs);
}

/** Uploads received (not the seeded ones), newest first, for the page. */
function handle_api_uploads(): void
{
    if (cookie_user() === null) {
        send_json(['error' => 'Sesión no válida.'], 403);
        return;
    }
    $rows = query('SELECT u.id, u.tabla, u.idx, u.tipo, u.filename, u.size, u.received_at,
                          p.apellidos, p.nombres, e.procedimiento
                   FROM uploads u LEFT JOIN exams e ON e.id = u.idx LEFT JOIN patients p ON p.id = e.patient_id
                   WHERE u.seeded = 0 ORDER BY u.id DESC LIMIT 200')->fetchAll();
    $stored = [];
    foreach (stored_kinds() as $idx => $kinds) {
        $stored[$idx] = array_keys($kinds);
    }
    send_json(['uploads' => $rows, 'stored' => $stored]);
}

function handle_api_file(string $id): void
{
    if (cookie_user() === null) {
        throw new HttpError(403, 'Sesión no válida.');
    }
    $row = query('SELECT * FROM uploads WHERE id = ?', [$id])->fetch();
    if (!$row || !is_file(data_dir() . '/' . $row['path'])) {
        throw new HttpError(404, 'No existe ese archivo.');
    }
    send_file(data_dir() . '/' . $row['path'], param('download') === '1' ? $row['filename'] : '');
}

/** A page for the agent's own tests: it includes the agent's /init probe and shows whether the callback ran. */
function handle_agent_probe(): void
{
    $port = agent_port();
    if (preg_match('/^[0-9]{1,5}$/', param('port'))) {
        $port = (int)param('port');
    }
    page('Prueba de Tervio Desktop', <<<HTML
<p id="marker" data-estado="esperando">Esperando a Tervio Desktop…</p>
<script>
function tervioProbe() {
  var m = document.getElementById('marker');
  m.textContent = 'Tervio Desktop respondió';
  m.setAttribute('data-estado', 'respondio');
}
function tervioProbeFailed() {
  var m = document.getElementById('marker');
  if (m.getAttribute('data-estado') === 'esperando') {
    m.textContent = 'Tervio Desktop no responde';
    m.setAttribute('data-estado', 'no-responde');
  }
}
</script>
<script src="http://127.0.0.1:{$port}/init?callback=tervioProbe" onerror="tervioProbeFailed()"></script>
<script>if (typeof PRANOVDesktop === 'undefined') tervioProbeFailed();</script>
HTML);
}
