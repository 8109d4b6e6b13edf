#!/bin/sh
echo nobody
