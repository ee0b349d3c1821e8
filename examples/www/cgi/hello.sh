#!/bin/sh
# A CGI program: the server runs it with the request in its environment and sends what it
# writes after its header lines.
printf 'Content-Type: text/plain\r\n\r\n'
echo "Hello from a CGI shell script."
echo "Request method: $REQUEST_METHOD"
echo "Query string: $QUERY_STRING"
echo "Server software: $SERVER_SOFTWARE"
