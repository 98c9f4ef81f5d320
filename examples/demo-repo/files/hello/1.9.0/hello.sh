#!/bin/sh
echo "Hello from the Nimbra demo repository (hello 1.9.0)"
