<html><head><title>Rows</title></head><body><table>
<?php
for ($i = 1; $i <= 100; $i++) {
    echo '<tr><td>', $i, '</td><td>', number_format($i * 12345, 2), '</td><td>',
        strtoupper("item number $i"), '</td><td>', gmdate('Y-m-d', $i * 86400), '</td><td>',
        ($i < 50 ? 'low' : 'high'), "</td></tr>\r\n";
}
?>

</table></body></html>
