<?php
// The six requests the desktop agent makes of the information system, plus the follow-up address that the
// report properties name after a save (POSTSAVE).
declare(strict_types=1);

const MAX_UPLOAD_BYTES = 64 * 1024 * 1024; // the body is held in memory a few times over (memory_limit 512M)

/** One name=value line; line breaks inside a value would split it, so they become blanks. */
function prop_line(string $name, ?string $value): string
{
    return $name . '=' . str_replace(["\r", "\n"], ' ', (string)$value);
}

function find_exam(string $id): ?array
{
    $row = query('SELECT e.id, e.patient_id, e.fecha, e.procedimiento, e.modalidad, e.protect, e.postsave,
                         p.nombres, p.apellidos, p.sexo, p.edad, p.servicio, p.historia, p.bloqueado
                  FROM exams e JOIN patients p ON p.id = e.patient_id WHERE e.id = ?', [$id])->fetch();
    return $row ?: null;
}

function editor_props(array $exam, array $user): array
{
    $lines = [
        prop_line('id', $exam['id']),
        prop_line('server', base_url()),
        prop_line('sid', $user['sid']),
        prop_line('USUARIO', $user['usuario']),
        prop_line('NOMBRES', $exam['nombres']),
        prop_line('APELLIDOS', $exam['apellidos']),
        prop_line('SEXO', $exam['sexo']),
        prop_line('EDAD', $exam['edad']),
        prop_line('SERVICIO', $exam['servicio']),
        prop_line('HISTORIA', $exam['historia']),
        prop_line('FECHA', $exam['fecha']),
        prop_line('PROCEDIMIENTO', $exam['procedimiento']),
        prop_line('MODALIDAD', $exam['modalidad']),
        prop_line('MEDICO', $user['nombres'] . ' ' . $user['apellidos']),
    ];
    if ($exam['protect']) {
        $lines[] = prop_line('protect', '1');
    }
    if ($exam['postsave']) {
        $lines[] = prop_line('POSTSAVE', base_url() . 'tools/postsave.php?tabla=' . TABLE_DEFAULT
            . '&idx=' . rawurlencode($exam['id']));
    }
    return $lines;
}

/** The recorder gets every study of the exam's patient, "|"-separated, in worklist order. */
function recorder_props(array $exam, array $user): array
{
    $studies = query('SELECT id, procedimiento FROM exams WHERE patient_id = ? ORDER BY position',
        [$exam['patient_id']])->fetchAll();
    $lines = [
        prop_line('id', $exam['id']),
        prop_line('server', base_url()),
        prop_line('sid', $user['sid']),
        prop_line('s', implode('|', array_column($studies, 'id'))),
        prop_line('d', implode('|', array_map(fn($s) => str_replace('|', '/', (string)$s['procedimiento']),
            $studies))),
        prop_line('nombres', $exam['nombres']),
        prop_line('apellidos', $exam['apellidos']),
        prop_line('sexo', $exam['sexo']),
        prop_line('edad', $exam['edad']),
        prop_line('servicio', $exam['servicio']),
        prop_line('USUARIO', $user['usuario']),
    ];
    if ($exam['bloqueado']) {
        $lines[] = prop_line('bloqueado', '1');
    }
    return $lines;
}

function handle_props(): void
{
    if (faults()['props'] === 'error') {
        throw new HttpError(500, 'Error interno del servidor (falla simulada).');
    }
    $user = session_user(param('sid'));
    if ($user === null) {
        send_text('DIE');
        return;
    }
    set_session_cookie($user['sid']);
    $id = param('id');
    $kind = param('sql');
    if ($id === '') {
        throw new HttpError(400, 'Falta el identificador del examen (id).');
    }
    if ($kind !== 'prop_editor' && $kind !== 'prop_recorder') {
        throw new HttpError(400, "Consulta desconocida: {$kind}");
    }
    $exam = find_exam($id);
    if ($exam === null) {
        throw new HttpError(404, "No existe el examen {$id}.");
    }
    $lines = $kind === 'prop_editor' ? editor_props($exam, $user) : recorder_props($exam, $user);
    send_text(implode("\r\n", $lines));
}

function require_names(array $names): void
{
    foreach ($names as $what => $value) {
        $reason = unsafe_name_reason($what, $value, $what === 'FILENAME');
        if ($reason !== null) {
            throw new HttpError(400, ucfirst($reason) . '.');
        }
    }
}

function latest_upload(string $tabla, string $idx, string $tipo): ?array
{
    $row = query('SELECT * FROM uploads WHERE tabla = ? AND idx = ? AND tipo = ? ORDER BY id DESC LIMIT 1',
        [$tabla, $idx, $tipo])->fetch();
    return $row ?: null;
}

function content_type_of(string $path): string
{
    $head = (string)@file_get_contents($path, false, null, 0, 4);
    if (str_starts_with($head, 'PK')) {
        return 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
    }
    if (str_starts_with($head, "\xD0\xCF")) {
        return 'application/msword';
    }
    if (str_starts_with($head, 'ID3') || str_starts_with($head, "\xFF")) {
        return 'audio/mpeg';
    }
    if (str_starts_with($head, 'GIF8')) {
        return 'image/gif';
    }
    return 'application/octet-stream';
}

/** Sends a stored file; with $rate set, at about that many bytes a second (the slow-download switch). */
function send_file(string $path, string $downloadName = '', int $rate = 0): void
{
    $size = filesize($path);
    header('Content-Type: ' . content_type_of($path));
    header('Content-Length: ' . $size);
    header('Cache-Control: no-cache, no-store, must-revalidate');
    if ($downloadName !== '') {
        header("Content-Disposition: attachment; filename*=UTF-8''" . rawurlencode($downloadName));
    }
    $fh = fopen($path, 'rb');
    if ($rate <= 0) {
        fpassthru($fh);
        fclose($fh);
        return;
    }
    $chunk = max(1, intdiv($rate, 10));
    while (!feof($fh) && !connection_aborted()) {
        echo fread($fh, $chunk);
        flush();
        usleep(100000);
    }
    fclose($fh);
}

function handle_dlfile(): void
{
    $user = session_user(param('sid'));
    if ($user === null) {
        throw new HttpError(403, 'DIE');
    }
    set_session_cookie($user['sid']);
    $names = ['tabla' => param('tabla'), 'idx' => param('idx'), 'tipo' => param('tipo')];
    require_names($names);
    $faults = faults();
    if ($faults['download'] === 'error') {
        throw new HttpError(500, 'Error interno del servidor (falla simulada).');
    }
    $row = latest_upload($names['tabla'], $names['idx'], $names['tipo']);
    $path = $row ? data_dir() . '/' . $row['path'] : '';
    if ($path === '' || !is_file($path)) {
        send_text(''); // nothing stored
        return;
    }
    send_file($path, '', $faults['download'] === 'slow' ? $faults['rate'] : 0);
}

final class UploadRefused extends Exception
{
}

function first_field(array $fields, string $name): string
{
    foreach ($fields as [$n, $v]) {
        if ($n === $name) {
            return $v;
        }
    }
    return '';
}

/**
 * Upload file names read TABLA.IDX.yyyy.mm.dd.0.TIPO.ext; the report upload names its table, item and type only
 * there (its fields are the session properties: id, not idx; no tipo).
 */
function names_from_filename(string $filename): array
{
    $p = explode('.', $filename);
    if (count($p) < 8) {
        return ['', '', ''];
    }
    return [$p[0], $p[1], $p[count($p) - 2]];
}

function handle_ulfile(): void
{
    try {
        receive_upload();
        send_text('OK');
    } catch (UploadRefused $e) {
        send_text('ERROR: no se guardó el archivo: ' . $e->getMessage() . '.');
    }
}

function receive_upload(): void
{
    $faults = faults();
    if ($faults['upload'] === 'error') {
        throw new HttpError(500, 'Error interno del servidor (falla simulada).');
    }
    if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
        throw new HttpError(405, 'El envío de archivos se hace con POST.');
    }
    if ((int)($_SERVER['CONTENT_LENGTH'] ?? 0) > MAX_UPLOAD_BYTES) {
        throw new UploadRefused('el envío es demasiado grande');
    }
    $body = (string)file_get_contents('php://input');
    try {
        $parts = parse_multipart($_SERVER['CONTENT_TYPE'] ?? '', $body);
    } catch (MultipartError $e) {
        throw new UploadRefused($e->getMessage());
    }
    $file = null;
    $fields = [];
    foreach ($parts as $part) {
        if ($file === null && ($part['name'] === 'file' || $part['filename'] !== null)) {
            $file = $part;
        } else {
            $fields[] = [$part['name'], $part['data']];
        }
    }
    $user = session_user(first_field($fields, 'sid'));
    if ($user === null) {
        throw new UploadRefused('la sesión no es válida o ha vencido; entre de nuevo al sistema y repita el envío');
    }
    set_session_cookie($user['sid']);
    if ($file === null) {
        throw new UploadRefused('el envío no trae ningún archivo');
    }
    if ($file['data'] === '') {
        throw new UploadRefused('el archivo llegó vacío');
    }
    $filename = first_field($fields, 'FILENAME');
    if ($filename === '') {
        $filename = (string)$file['filename'];
    }
    [$fTabla, $fIdx, $fTipo] = names_from_filename($filename);
    $names = [
        'tabla' => first_field($fields, 'tabla') ?: $fTabla,
        'idx' => first_field($fields, 'idx') ?: (first_field($fields, 'id') ?: $fIdx),
        'tipo' => first_field($fields, 'tipo') ?: $fTipo,
        'FILENAME' => $filename,
    ];
    foreach ($names as $what => $value) {
        $reason = unsafe_name_reason($what, $value, $what === 'FILENAME');
        if ($reason !== null) {
            throw new UploadRefused($reason);
        }
    }
    if ($faults['upload'] === 'notok') {
        throw new UploadRefused('el servidor no pudo guardarlo (falla simulada)');
    }
    $rel = "uploads/{$names['tabla']}/{$names['idx']}/{$names['tipo']}/{$names['FILENAME']}";
    $path = data_dir() . '/' . $rel;
    if (!is_dir(dirname($path)) && !mkdir(dirname($path), 0755, true) && !is_dir(dirname($path))) {
        throw new UploadRefused('no se pudo crear la carpeta del archivo en el servidor');
    }
    $tmp = $path . '.' . getmypid() . '.part';
    if (file_put_contents($tmp, $file['data']) !== strlen($file['data']) || !rename($tmp, $path)) {
        @unlink($tmp);
        throw new UploadRefused('no se pudo escribir el archivo en el servidor');
    }
    query('INSERT INTO uploads (tabla, idx, tipo, filename, path, size, sha256, fields, file_part, received_at,
                                seeded) VALUES (?,?,?,?,?,?,?,?,?,?,0)', [
        $names['tabla'], $names['idx'], $names['tipo'], $names['FILENAME'], $rel, strlen($file['data']),
        hash('sha256', $file['data']),
        json_encode($fields, JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE),
        json_encode(['name' => $file['name'], 'filename' => $file['filename'],
            'content_type' => $file['content_type']], JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE),
        time(),
    ]);
}

/** The template request names no session: it goes through the client that made the properties request, whose
 *  reply set the session cookie. */
function handle_informe(): void
{
    if (cookie_user() === null) {
        throw new HttpError(403, 'Sesión no válida.');
    }
    send_file(data_dir() . '/plantilla.docx');
}

function handle_signs(): void
{
    $user = session_user(param('sid'));
    if ($user === null) {
        throw new HttpError(403, 'DIE');
    }
    set_session_cookie($user['sid']);
    $rows = query('SELECT name, label FROM signatures WHERE login = ? ORDER BY position', [$user['login']])
        ->fetchAll();
    send_text(implode(',', array_map(fn($r) => $r['name'] . '|' . $r['label'], $rows)));
}

/** /firmas/NAME.gif: no sid travels with it, so the session cookie set by signs.php is what is checked. */
function handle_signature_image(string $name): void
{
    $user = cookie_user();
    if ($user === null) {
        throw new HttpError(403, 'Sesión no válida.');
    }
    if (!preg_match('/^[A-Za-z0-9_\-]{1,100}$/', $name)) {
        throw new HttpError(404, 'No existe esa firma.');
    }
    $own = query('SELECT 1 FROM signatures WHERE login = ? AND name = ?', [$user['login'], $name])->fetch();
    $path = data_dir() . "/firmas/{$name}.gif";
    if (!$own || !is_file($path)) {
        throw new HttpError(404, 'No existe esa firma.');
    }
    send_file($path);
}

function handle_postsave(string $path): void
{
    query('INSERT INTO postsave_calls (path, query, cookies, user_agent, at) VALUES (?,?,?,?,?)', [
        $path, $_SERVER['QUERY_STRING'] ?? '',
        json_encode($_COOKIE, JSON_UNESCAPED_UNICODE | JSON_INVALID_UTF8_SUBSTITUTE),
        $_SERVER['HTTP_USER_AGENT'] ?? '', microtime(true),
    ]);
    send_text('OK');
}
