<html><head><title>Items</title></head><body><table>
<?php
$db = new PDO('sqlite:' . getenv('BENCH_DB'));
echo "<tr><th>Id</th><th>Name</th><th>Stock</th></tr>\n";
$rows = $db->query('SELECT id, name, stock FROM items WHERE id > 300 ORDER BY id LIMIT 100');
foreach ($rows as $row) {
    echo '<tr><td>', $row['id'], '</td><td>', htmlspecialchars($row['name']), '</td><td>',
        $row['stock'], "</td></tr>\n";
}
?>

</table></body></html>
